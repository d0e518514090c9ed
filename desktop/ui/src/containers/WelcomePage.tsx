import { WelcomePage as View } from "../views/pairing";
import { useLegacyViewContext } from "./legacy-context";

// The welcome page, before any device is paired.
export function WelcomePageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
