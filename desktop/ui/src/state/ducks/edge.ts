import type { EdgeStatus } from "../../types";
import { updated, type Action, type StoreState, type Thunk, type Update } from "../kit";
import { fail } from "./toasts";

// Screen crossing's status, as the node reports it.

interface SetAction extends Action {
  type: "edge/set";
  value: Update<EdgeStatus | null>;
}

export const setEdge = (value: Update<EdgeStatus | null>): Action => ({ type: "edge/set", value }) as SetAction;

export function reducer(s: StoreState, a: Action): StoreState {
  return a.type === "edge/set" ? { ...s, edge: updated(s.edge, (a as SetAction).value) } : s;
}

export const selectEdge = (s: StoreState) => s.edge;

// Stops screen crossing; the status it ends in is the store's.
export const stopEdge = (): Thunk<Promise<void>> => async (dispatch, _getState, deps) => {
  try {
    dispatch(setEdge(await (await deps.node()).edgeStop()));
  } catch (e) {
    dispatch(fail(e));
  }
};

// Ends another device's use of this one (its camera view, its remote input).
export const endUse =
  (device: string): Thunk<Promise<void>> =>
  async (_dispatch, _getState, deps) => {
    await (await deps.node()).disconnect(device).catch(() => {});
  };
