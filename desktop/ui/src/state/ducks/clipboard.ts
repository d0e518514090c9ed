import type { ClipboardHistoryItem } from "../../types";
import type { Action, ClipboardSlice, StoreState, Thunk } from "../kit";
import { refresh } from "./node";

// The clipboard history this device keeps of what others sent it: the items
// (none until the first answer), whether the node keeps one (its state says
// so), and a count of the clipboards received, so that whoever shows the
// history reads it again when one comes.

interface LoadedAction extends Action {
  type: "clipboard/loaded";
  items: ClipboardHistoryItem[];
}

export const initialClipboard = (): ClipboardSlice => ({ items: null, received: 0 });

export const clipboardLoaded = (items: ClipboardHistoryItem[]): Action =>
  ({ type: "clipboard/loaded", items }) as LoadedAction;

export function reducer(s: StoreState, a: Action): StoreState {
  if (a.type === "clipboard/loaded") return { ...s, clipboard: { ...s.clipboard, items: (a as LoadedAction).items } };
  if (
    a.type === "feed/event" &&
    (a as Action & { arrived: { event: { event: string } } }).arrived.event.event === "clipboard_received"
  )
    return { ...s, clipboard: { ...s.clipboard, received: s.clipboard.received + 1 } };
  return s;
}

export const selectClipboardItems = (s: StoreState) => s.clipboard.items;
// On when the node keeps a history, or when it has handed one over.
export const selectClipboardOn = (s: StoreState) =>
  s.node?.clipboard_history === true || (s.clipboard.items?.length ?? 0) > 0;

// A history that cannot be read shows as empty.
export const loadClipboard = (): Thunk<Promise<void>> => async (dispatch, _get, deps) => {
  let items: ClipboardHistoryItem[] = [];
  try {
    items = await (await deps.node()).clipboardHistory();
  } catch {
    items = [];
  }
  dispatch(clipboardLoaded(items));
};

// Reads the history now and again whenever a clipboard comes, until the
// returned end.
export const watchClipboard = (): Thunk<() => void> => (dispatch, getState, _deps, subscribe) => {
  let seen = getState().clipboard.received;
  void dispatch(loadClipboard());
  return subscribe(() => {
    const now = getState().clipboard.received;
    if (now === seen) return;
    seen = now;
    void dispatch(loadClipboard());
  });
};

// Switches the node's history on or off, then reads its state (which carries
// the switch) and the history again.
export const switchClipboard =
  (on: boolean): Thunk<Promise<void>> =>
  async (dispatch, _get, deps) => {
    await (await deps.node()).setClipboardHistory(on);
    await dispatch(refresh()).catch(() => {});
    await dispatch(loadClipboard());
  };
