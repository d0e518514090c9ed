import type { Snippet } from "../../types";
import type { Action, StoreState, Thunk } from "../kit";
import { fail } from "./toasts";

// Text snippets: the list as the node has it (none until the first answer),
// and what can be done to it. A failed load leaves the list as it was (empty
// at first) and says why.

interface LoadedAction extends Action {
  type: "snippets/loaded";
  list: Snippet[] | null;
}

const loaded = (list: Snippet[] | null): Action => ({ type: "snippets/loaded", list }) as LoadedAction;

export function reducer(s: StoreState, a: Action): StoreState {
  if (a.type !== "snippets/loaded") return s;
  return { ...s, snippets: { list: (a as LoadedAction).list ?? s.snippets.list ?? [] } };
}

export const selectSnippets = (s: StoreState) => s.snippets.list;

export const loadSnippets = (): Thunk<Promise<void>> => async (dispatch, _get, deps) => {
  try {
    dispatch(loaded(await (await deps.node()).snippets()));
  } catch (e) {
    dispatch(loaded(null));
    dispatch(fail(e));
  }
};

export const saveSnippet =
  (id: string | null, title: string, text: string): Thunk<Promise<void>> =>
  async (_dispatch, _get, deps) => {
    await (await deps.node()).saveSnippet(id, title, text);
  };

// Deletes it and loads the list again when the node did.
export const removeSnippet =
  (id: string): Thunk<Promise<void>> =>
  async (dispatch, _get, deps) => {
    if (await (await deps.node()).deleteSnippet(id)) await dispatch(loadSnippets());
  };

// Its text onto the device's clipboard.
export const sendSnippet =
  (device: string, snippet: Snippet): Thunk<Promise<void>> =>
  async (_dispatch, _get, deps) => {
    await (await deps.node()).sendClipboard(device, snippet.text);
  };

// Merges the device's snippets with these; how many changed here.
export const syncSnippets =
  (device: string): Thunk<Promise<number>> =>
  async (_dispatch, _get, deps) =>
    (await deps.node()).syncSnippets(device);
