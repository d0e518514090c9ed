import { errorText } from "../../client";
import type { TransferRecord } from "../../types";
import type { Action, HistorySlice, StoreState, Thunk } from "../kit";
import { fail } from "./toasts";

// The transfer history the shell keeps: its records, whether it keeps them,
// and what can be done to them. While the page watches it, the list loads
// again after transfers end.

// A burst of finished transfers reloads the list once.
export const RELOAD_DELAY_MS = 400;

export const initialHistory = (): HistorySlice => ({ records: null, enabled: true, ticket: 0, finished: 0 });

interface Loading extends Action {
  type: "history/loading";
}
interface Loaded extends Action {
  type: "history/loaded";
  ticket: number;
  records: TransferRecord[];
  enabled?: boolean;
}
interface Removed extends Action {
  type: "history/removed";
  ids: string[];
}
interface Enabled extends Action {
  type: "history/enabled";
  on: boolean;
}
interface Opened extends Action {
  type: "history/opened";
}
interface Closed extends Action {
  type: "history/closed";
}
interface Cleared extends Action {
  type: "history/cleared";
}
interface Arrived extends Action {
  type: "feed/event";
  arrived: { event: { event: string } };
}

const change = (s: StoreState, patch: Partial<HistorySlice>): StoreState => ({
  ...s,
  history: { ...s.history, ...patch },
});

export function reducer(s: StoreState, a: Action): StoreState {
  const h = s.history;
  switch (a.type) {
    case "history/opened":
      return change(s, { records: null, enabled: true, ticket: h.ticket + 1 });
    case "history/loading":
    case "history/closed":
      // A load begun before does not land.
      return change(s, { ticket: h.ticket + 1 });
    case "history/loaded": {
      const { ticket, records, enabled } = a as Loaded;
      if (ticket !== h.ticket) return s;
      return change(s, { records, ...(enabled === undefined ? {} : { enabled }) });
    }
    case "history/removed": {
      const { ids } = a as Removed;
      return change(s, { records: h.records && h.records.filter((r) => !ids.includes(r.id)) });
    }
    case "history/enabled": {
      const { on } = a as Enabled;
      return change(s, on ? { enabled: on } : { enabled: on, records: [] });
    }
    case "history/cleared":
      return change(s, { records: [] });
    case "feed/event": {
      const kind = (a as Arrived).arrived.event.event;
      return kind === "transfer_done" || kind === "transfer_failed" ? change(s, { finished: h.finished + 1 }) : s;
    }
    default:
      return s;
  }
}

export const selectHistoryRecords = (s: StoreState) => s.history.records;
export const selectHistoryEnabled = (s: StoreState) => s.history.enabled;

// Only the newest load may land: an older reply must not undo a later one.
// A failed load shows the list empty, and says why.
export const loadHistory = (): Thunk<Promise<void>> => async (dispatch, getState, deps) => {
  dispatch({ type: "history/loading" } as Loading);
  const ticket = getState().history.ticket;
  try {
    const client = await deps.shell();
    const [records, status] = await Promise.all([client.history(), client.historyStatus()]);
    dispatch({ type: "history/loaded", ticket, records, enabled: status.enabled } as Loaded);
  } catch (e) {
    if (ticket !== getState().history.ticket) return;
    dispatch({ type: "history/loaded", ticket, records: [] } as Loaded);
    dispatch(fail(e));
  }
};

// The page's list from its first answer on, loaded again a while after the
// last of a burst of ended transfers; the returned end stops that, and no
// load then under way lands.
export const watchHistory = (): Thunk<() => void> => (dispatch, getState, _deps, subscribe) => {
  dispatch({ type: "history/opened" } as Opened);
  void dispatch(loadHistory());
  let seen = getState().history.finished;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const off = subscribe(() => {
    const finished = getState().history.finished;
    if (finished === seen) return;
    seen = finished;
    clearTimeout(timer);
    timer = setTimeout(() => void dispatch(loadHistory()), RELOAD_DELAY_MS);
  });
  return () => {
    off();
    clearTimeout(timer);
    dispatch({ type: "history/closed" } as Closed);
  };
};

// Forgets these records, on the shell and then in the list. These calls
// throw what failed: the page tells it where it was asked.
export const removeHistory =
  (ids: string[]): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    await (await deps.shell()).removeHistory(ids);
    dispatch({ type: "history/removed", ids } as Removed);
  };

// Keeping turned off empties the list too.
export const setHistoryEnabled =
  (on: boolean): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    await (await deps.shell()).setHistoryEnabled(on);
    dispatch({ type: "history/enabled", on } as Enabled);
  };

export const clearHistory = (): Thunk<Promise<void>> => async (dispatch, _getState, deps) => {
  await (await deps.shell()).clearHistory();
  dispatch({ type: "history/cleared" } as Cleared);
};

// A received or sent file, opened or shown in its folder by the desktop. A
// file that would run is not opened: it is told apart from other refusals.
export const openHistoryFile =
  (path: string): Thunk<Promise<"opened" | "runnable">> =>
  async (_dispatch, _getState, deps) => {
    try {
      await (await deps.shell()).openFile(path);
      return "opened";
    } catch (e) {
      if (errorText(e) === "runnable") return "runnable";
      throw e;
    }
  };

export const revealHistoryFile =
  (path: string): Thunk<Promise<void>> =>
  async (_dispatch, _getState, deps) =>
    (await deps.shell()).revealFile(path);
