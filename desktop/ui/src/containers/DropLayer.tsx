import { DropLayer as View } from "../views/palette/DropLayer";
import { useLegacyViewContext } from "./legacy-context";

// Files dragged over the window, to drop on a device.
export function DropLayerContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
