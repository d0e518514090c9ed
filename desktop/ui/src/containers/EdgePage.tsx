import { EdgePage as View } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// Screen crossing.
export function EdgePageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
