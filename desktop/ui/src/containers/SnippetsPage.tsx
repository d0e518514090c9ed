import { SnippetsPage as View } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// The text snippets, shared with the devices.
export function SnippetsPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
