import { ControlCards } from "../components/control";
import type { DeviceView } from "../types";
import { useControlCards } from "./useControlCards";

// A device page's Find and Lock actions ("head") and its print card ("cards").
export function ControlCardsContainer({ device, only }: { device: DeviceView; only?: "head" | "cards" }) {
  return <ControlCards device={device} {...(only === undefined ? {} : { only })} {...useControlCards()} />;
}
