import { DropPage as View } from "../views/drop";
import { useLegacyViewContext } from "./legacy-context";

// This PC's drop: what the devices left here.
export function DropPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
