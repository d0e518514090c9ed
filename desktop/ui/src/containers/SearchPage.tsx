import { SearchPage as View } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// Searching the devices' files.
export function SearchPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
