import type { UpdateStatus } from "../../types";
import type { Action, StoreState, Thunk, UpdatesSlice } from "../kit";
import { fail, toast } from "./toasts";

// The shell's self-updater: its status as it changes, checking now,
// checking on its own, restarting into a downloaded version, or the
// download page where the updater only tells. A failure is an error toast.

export const initialUpdates = (): UpdatesSlice => ({ status: null });

interface Heard extends Action {
  type: "updates/status";
  status: UpdateStatus;
}

export const statusHeard = (status: UpdateStatus): Heard => ({ type: "updates/status", status });

export function reducer(s: StoreState, a: Action): StoreState {
  return a.type === "updates/status" ? { ...s, updates: { status: (a as Heard).status } } : s;
}

export const selectUpdateStatus = (s: StoreState) => s.updates.status;

// The status: the first one to arrive, from the reply or an event, and then
// every event, until the returned end.
export const watchUpdates = (): Thunk<() => void> => (dispatch, _getState, deps) => {
  let gone = false;
  let heard = false;
  let unsubscribe: (() => void) | undefined;
  void deps
    .update()
    .then(async (client) => {
      const off = await client.onStatus((s) => {
        heard = true;
        if (!gone) dispatch(statusHeard(s));
      });
      if (gone) off();
      else unsubscribe = off;
      try {
        const first = await client.status();
        if (!gone && !heard) dispatch(statusHeard(first));
      } catch {
        // Nothing to show until the updater speaks up.
      }
    })
    .catch(() => {});
  return () => {
    gone = true;
    unsubscribe?.();
  };
};

// Checked now; being up to date is said, anything else shows in the status.
export const checkForUpdate = (): Thunk<Promise<void>> => async (dispatch, _getState, deps) => {
  try {
    const reply = await (await deps.update()).check();
    if (reply.phase === "up_to_date") dispatch(toast(deps.t()("update.upToDate")));
  } catch (e) {
    dispatch(fail(e));
  }
};

export const setAutoUpdate =
  (auto: boolean): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    try {
      await (await deps.update()).setAuto(auto);
      // Not every updater announces a changed setting; the switch follows at once.
      const status = getState().updates.status;
      if (status) dispatch(statusHeard({ ...status, auto }));
    } catch (e) {
      dispatch(fail(e));
    }
  };

export const installUpdate = (): Thunk<Promise<void>> => async (dispatch, _getState, deps) => {
  try {
    await (await deps.update()).install();
  } catch (e) {
    dispatch(fail(e));
  }
};

// The page in the UI's language.
export const openDownloadPage =
  (lang: string): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    try {
      await (await deps.update()).openDownload(lang);
    } catch (e) {
      dispatch(fail(e));
    }
  };
