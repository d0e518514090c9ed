import type { DropItem } from "../../types";
import type { Action, DropSlice, StoreState, Thunk } from "../kit";
import { fail } from "./toasts";

// This device's drop: what other devices left in it, opening and removing
// an item; and showing a received file's folder (the activity list's too).

export const initialDrop = (): DropSlice => ({ items: null });

interface Loaded extends Action {
  type: "drop/loaded";
  items: DropItem[] | null;
}

const loaded = (items: DropItem[] | null): Loaded => ({ type: "drop/loaded", items });

export function reducer(s: StoreState, a: Action): StoreState {
  return a.type === "drop/loaded" ? { ...s, drop: { items: (a as Loaded).items } } : s;
}

export const selectDropItems = (s: StoreState) => s.drop.items;

// A failed read keeps what was listed (an empty list the first time) and
// says why.
export const loadDrop = (): Thunk<Promise<void>> => async (dispatch, getState, deps) => {
  try {
    dispatch(loaded(await (await deps.node()).myDrop()));
  } catch (e) {
    dispatch(fail(e));
    dispatch(loaded(getState().drop.items ?? []));
  }
};

// The page opened: nothing listed until the drop's answer.
export const openDrop = (): Thunk<Promise<void>> => (dispatch) => {
  dispatch(loaded(null));
  return dispatch(loadDrop());
};

// These calls throw what failed: the page tells it where it was asked.
export const openDropItem =
  (target: string): Thunk<Promise<void>> =>
  async (_dispatch, _getState, deps) => {
    await (await deps.node()).openPath(target);
  };

// Removed, then listed again.
export const removeDropItem =
  (id: string): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    await (await deps.node()).removeDropItem(id);
    await dispatch(loadDrop());
  };

export const revealFolder =
  (path: string): Thunk<Promise<void>> =>
  async (_dispatch, _getState, deps) => {
    await (await deps.node()).revealPath(path);
  };
