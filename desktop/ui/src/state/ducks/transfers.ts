import { errorText, newUuid } from "../../client";
import type { DragDropEvent, TransferRow } from "../../types";
import { addPendingSend, pendingSend, settleSend } from "../events";
import type { StoreState, Thunk, Update } from "../kit";
import { changeFeed, setFeed } from "./feed";
import { nameIn } from "./node";
import { fail } from "./toasts";

// The transfers the dock shows: the node's reports of each, and the sends
// this window asked for before the node reports them.

export const selectTransfers = (s: StoreState): TransferRow[] => s.feed.transfers;
export const setTransfers = (value: Update<TransferRow[]>) => setFeed("transfers", value);

// Files sent from any view: a dock row from the moment they are asked
// for, which the node's first report of the transfer takes over, or
// which fails with the back end's text. The row is where a failure is
// told, so the call answers only whether the send ended well.
// `onStarted` gets the row once the node has started the transfer and
// while it runs (a transfer already done needs no word that it goes).
export const sendFiles =
  (device: string, paths: string[], onStarted?: (row: TransferRow) => void): Thunk<Promise<boolean>> =>
  async (dispatch, getState, deps, subscribe) => {
    const caller = newUuid();
    if (onStarted) {
      const off = subscribe(() => {
        const row = getState().feed.transfers.find((r) => r.caller === caller);
        if (row && row.pending && row.status === "active") return;
        off();
        // After the change is shown, as a view's effect would see it.
        if (row && !row.pending && row.status === "active") queueMicrotask(() => onStarted(row));
      });
    }
    dispatch(changeFeed("transfers/send", (f) => addPendingSend(f, pendingSend(caller, device, paths, deps.now()))));
    const settle = (error: string | null) =>
      dispatch(changeFeed("transfers/sent", (f) => settleSend(f, caller, error, deps.now())));
    try {
      await (await deps.node()).sendFiles(device, paths, caller);
      settle(null);
      return true;
    } catch (e) {
      settle(errorText(e));
      return false;
    }
  };

// A failed send, sent again as History sends it again: the same files to
// the same device (the node takes up what arrived before). The files are
// the row's when this window asked for them, else the history's record of
// that transfer. The failed row gives way to the new one.
export const retry =
  (row: TransferRow): Thunk<Promise<boolean>> =>
  async (dispatch, _getState, deps) => {
    let paths = row.paths ?? [];
    if (paths.length === 0 && row.id) {
      const records = await (await deps.shell()).history().catch(() => []);
      const record = records.find((r) => r.transfer_id === row.id && r.direction === "send");
      paths = record ? record.files.map((f) => f.path).filter((p) => p !== "") : [];
    }
    if (paths.length === 0) {
      dispatch(fail("nothing from this transfer was saved, so it cannot be sent again"));
      return false;
    }
    dispatch(setTransfers((rows) => rows.filter((r) => r !== row)));
    return dispatch(sendFiles(row.peer, paths));
  };

// Stops one transfer: by the node's id, or, before the node has started it,
// by the id this window gave the send. A failure is said as an error toast.
export const cancelTransfer =
  (row: TransferRow): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    const id = row.pending ? row.caller : row.id;
    if (!id) return;
    try {
      await (await deps.node()).cancelTransfer(id);
    } catch (e) {
      dispatch(fail(e, { device: nameIn(getState().node, row.peer) }));
    }
  };

// The shell's reports of files dragged over and dropped on the window.
export const watchDrags =
  (handler: (payload: DragDropEvent) => void): Thunk<Promise<() => void>> =>
  async (_dispatch, _getState, deps) =>
    (await deps.node()).onDragDrop(handler);
