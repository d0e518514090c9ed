import { LinksPage as View } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// The share links.
export function LinksPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
