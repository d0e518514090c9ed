import type { EdgeSide, EdgeStatus } from "../../types";
import type { Thunk } from "../kit";

// Screen crossing's calls from its page: the side last chosen (kept in the
// page's storage), and starting and stopping it. Its status comes with the
// node's events (edge.ts).

export const SIDE_KEY = "vhb.edge.side";
export const SIDES: EdgeSide[] = ["left", "right", "top", "bottom"];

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
export const startEdge =
  (partner: string, side: EdgeSide): Thunk<Promise<void>> =>
  async (_dispatch, _get, deps) => {
    storeSide(side);
    await (await deps.node()).edgeStart(partner, side);
  };

// The status once stopped.
export const stopEdge = (): Thunk<Promise<EdgeStatus>> => async (_dispatch, _get, deps) =>
  (await deps.node()).edgeStop();
