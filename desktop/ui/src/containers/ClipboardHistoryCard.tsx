import { ClipboardHistoryCard } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// The snippets page's card of what this device's clipboard held.
export function ClipboardHistoryCardContainer() {
  return <ClipboardHistoryCard ctx={useLegacyViewContext()} />;
}
