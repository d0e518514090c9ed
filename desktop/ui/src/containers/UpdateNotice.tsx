import { UpdateNotice as View } from "../views/history/UpdateViews";
import { useLegacyViewContext } from "./legacy-context";

// The word that an update is ready.
export function UpdateNoticeContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
