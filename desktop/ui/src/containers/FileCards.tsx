import type { DeviceView } from "../types";
import { FileCards } from "../views/files";
import { useLegacyViewContext } from "./legacy-context";

// A device page's files, backup, sync, certificate and camera cards.
export function FileCardsContainer({ device }: { device: DeviceView }) {
  return <FileCards ctx={useLegacyViewContext()} device={device} />;
}
