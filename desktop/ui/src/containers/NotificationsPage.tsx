import { NotificationsPage as View } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// The phones' notifications.
export function NotificationsPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
