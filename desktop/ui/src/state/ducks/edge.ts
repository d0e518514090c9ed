import type { EdgeSide, EdgeStatus } from "../../types";
import { updated, type Action, type StoreState, type Thunk, type Update } from "../kit";

// Screen crossing's status, as the node reports it, and its calls: the side
// last chosen (kept in the page's storage), starting and stopping it.

interface SetAction extends Action {
  type: "edge/set";
  value: Update<EdgeStatus | null>;
}

export const setEdge = (value: Update<EdgeStatus | null>): Action => ({ type: "edge/set", value }) as SetAction;

export function reducer(s: StoreState, a: Action): StoreState {
  return a.type === "edge/set" ? { ...s, edge: updated(s.edge, (a as SetAction).value) } : s;
}

export const selectEdge = (s: StoreState) => s.edge;

// Stops screen crossing; the status it ends in is the store's (a failure
// is the caller's to tell).
export const stopEdge = (): Thunk<Promise<EdgeStatus>> => async (dispatch, _getState, deps) => {
  const status = await (await deps.node()).edgeStop();
  dispatch(setEdge(status));
  return status;
};

// Ends another device's use of this one (its camera view, its remote input).
export const endUse =
  (device: string): Thunk<Promise<void>> =>
  async (_dispatch, _getState, deps) => {
    await (await deps.node()).disconnect(device).catch(() => {});
  };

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
