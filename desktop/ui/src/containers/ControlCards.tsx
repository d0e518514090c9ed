import type { DeviceView } from "../types";
import { ControlCards } from "../views/control";
import { useLegacyViewContext } from "./legacy-context";

// A device page's Find and Lock actions ("head") and its print card ("cards").
export function ControlCardsContainer({ device, only }: { device: DeviceView; only?: "head" | "cards" }) {
  return <ControlCards ctx={useLegacyViewContext()} device={device} {...(only === undefined ? {} : { only })} />;
}
