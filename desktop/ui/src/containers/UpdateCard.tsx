import { UpdateCard } from "../views/history/UpdateViews";
import { useLegacyViewContext } from "./legacy-context";

// The settings page's card of this program's updates.
export function UpdateCardContainer() {
  return <UpdateCard ctx={useLegacyViewContext()} />;
}
