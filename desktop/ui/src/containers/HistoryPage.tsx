import { HistoryPage as View } from "../views/history/HistoryPage";
import { useLegacyViewContext } from "./legacy-context";

// The transfer history.
export function HistoryPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
