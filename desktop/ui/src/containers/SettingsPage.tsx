import { SettingsPage as View } from "../views/settings";
import { useLegacyViewContext } from "./legacy-context";

// The settings.
export function SettingsPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
