import { ConsentLayer as View } from "../views/control";
import { useLegacyViewContext } from "./legacy-context";

// A use another device asks this PC to allow, and its find request.
export function ConsentLayerContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
