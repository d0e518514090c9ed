import { useEffect, useRef } from "react";
import type { DeviceView, NodeState } from "../../client";

// The devices that can take a request right now.
export const connectedDevices = (state: NodeState): DeviceView[] =>
  state.devices.filter((d) => d.state === "CONNECTED" && !d.blocked);

// A device's name in messages: its display name, else its id's first group.
export const deviceLabel = (device: DeviceView | undefined, id: string): string =>
  device?.display_name || id.split("-")[0];

// False once the component has gone, so late replies change nothing.
export function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}
