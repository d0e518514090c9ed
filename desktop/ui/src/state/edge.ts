import { getClient } from "../client";
import type { DeviceView, EdgeSide, EdgeStatus, NodeState } from "../types";

// Screen crossing: which devices can be the partner, the side last chosen
// (kept in the page's storage), and starting and stopping it. Its status
// comes with the node's events (the app's edge slice).

export const SIDE_KEY = "vhb.edge.side";
export const SIDES: EdgeSide[] = ["left", "right", "top", "bottom"];

export const edgeCandidates = (state: NodeState): DeviceView[] =>
  state.devices.filter((d) => !d.blocked && (d.info.device_type === "desktop" || d.info.device_type === "laptop"));

export function storedSide(): EdgeSide {
  try {
    const value = localStorage.getItem(SIDE_KEY);
    return SIDES.find((s) => s === value) ?? "right";
  } catch {
    return "right";
  }
}

function storeSide(side: EdgeSide): void {
  try {
    localStorage.setItem(SIDE_KEY, side);
  } catch {
    // Next time the side starts on the right again.
  }
}

// Remembers the side, then asks the node to start.
export async function startEdge(partner: string, side: EdgeSide): Promise<void> {
  storeSide(side);
  await (await getClient()).edgeStart(partner, side);
}

// The status once stopped.
export async function stopEdge(): Promise<EdgeStatus> {
  return (await getClient()).edgeStop();
}
