import type { DeviceSearchResult, SharedFolder } from "../../types";
import type { Action, SearchSlice, StoreState, Thunk } from "../kit";
import { fail } from "./toasts";

// Searching the devices' files: the last answer and the query it answers,
// whether one is on its way, and this PC's shared folders (where a local hit
// lies). Only the latest search's answer counts; leaving the page forgets
// them all (`searchReset`), an answer on its way included.

export const SEARCH_LIMIT = 30;

export const initialSearch = (): SearchSlice => ({ results: null, shown: "", searching: false, seq: 0, folders: [] });

interface StartedAction extends Action {
  type: "search/started";
}
interface AnsweredAction extends Action {
  type: "search/answered";
  seq: number;
  results: DeviceSearchResult[] | null;
  shown: string;
}
interface FoldersAction extends Action {
  type: "search/folders";
  folders: SharedFolder[];
}

export const searchReset = (): Action => ({ type: "search/reset" });

export function reducer(s: StoreState, a: Action): StoreState {
  const search = s.search;
  switch (a.type) {
    case "search/reset":
      return { ...s, search: { ...initialSearch(), seq: search.seq + 1 } };
    case "search/started":
      return { ...s, search: { ...search, searching: true, seq: search.seq + 1 } };
    case "search/answered": {
      const { seq, results, shown } = a as AnsweredAction;
      if (seq !== search.seq) return s;
      return {
        ...s,
        search: results ? { ...search, searching: false, results, shown } : { ...search, searching: false },
      };
    }
    case "search/folders":
      return { ...s, search: { ...search, folders: (a as FoldersAction).folders } };
    default:
      return s;
  }
}

export const selectSearch = (s: StoreState) => s.search;

export const loadSearchFolders = (): Thunk<Promise<void>> => async (dispatch, _get, deps) => {
  try {
    dispatch({ type: "search/folders", folders: await (await deps.node()).sharedFolders() } as FoldersAction);
  } catch {
    // Without them a local hit says its folder is not shared.
  }
};

// Searches every device for the query (already trimmed); a failure of the
// latest search is said in words.
export const searchFiles =
  (query: string): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    dispatch({ type: "search/started" } as StartedAction);
    const seq = getState().search.seq;
    const answered = (results: DeviceSearchResult[] | null) =>
      dispatch({ type: "search/answered", seq, results, shown: query } as AnsweredAction);
    try {
      answered(await (await deps.node()).search(query, SEARCH_LIMIT));
    } catch (e) {
      if (getState().search.seq !== seq) return;
      answered(null);
      dispatch(fail(e, { feature: "search" }));
    }
  };

// A local hit, shown in its folder on this PC.
export const revealPath =
  (path: string): Thunk<Promise<void>> =>
  async (_dispatch, _get, deps) => {
    await (await deps.node()).revealPath(path);
  };

// A device's shared file, fetched; where it was saved.
export const fetchShared =
  (device: string, path: string[]): Thunk<Promise<string>> =>
  async (_dispatch, _get, deps) =>
    (await deps.node()).fetchShared(device, path);
