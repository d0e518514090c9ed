import { ActivityPage as View } from "../views/activity";
import { useLegacyViewContext } from "./legacy-context";

// What the devices did here.
export function ActivityPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
