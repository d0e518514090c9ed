import { PairingLayer as View } from "../views/pairing";
import { useLegacyViewContext } from "./legacy-context";

// A pairing another device asks this PC to confirm.
export function PairingLayerContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
