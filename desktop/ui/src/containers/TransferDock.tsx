import { TransferDock as View } from "../views/device/TransferDock";
import { useLegacyViewContext } from "./legacy-context";

// The transfers under way, over every page.
export function TransferDockContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
