import type { EdgeStatus } from "../../types";
import { updated, type Action, type StoreState, type Update } from "../kit";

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
