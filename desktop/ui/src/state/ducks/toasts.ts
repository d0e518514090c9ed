import type { Toast } from "../../ui/bits";
import { sayFailure, type About } from "../../ui/failure";
import { ERROR_TOAST_MS, TOAST_MS } from "../events";
import type { Action, StoreState, Thunk } from "../kit";

// The toasts: a word that something happened, or a failure said in words.

interface AddAction extends Action {
  type: "toasts/add";
  toast: Omit<Toast, "id">;
}
interface GoneAction extends Action {
  type: "toasts/gone";
  id: number;
}

// Shown for a while (an error longer), then gone.
export const toast =
  (text: string, error = false, detail: string | null = null, tag?: string): Thunk =>
  (dispatch, getState) => {
    dispatch({
      type: "toasts/add",
      toast: { text, error, detail, ...(tag === undefined ? {} : { tag }) },
    } as AddAction);
    const id = getState().toastSeq;
    setTimeout(() => dispatch({ type: "toasts/gone", id } as GoneAction), error ? ERROR_TOAST_MS : TOAST_MS);
  };

// A failure no view shows in place: said in words, as an error toast.
export const fail =
  (failure: unknown, about?: About): Thunk =>
  (dispatch, _getState, deps) => {
    const said = sayFailure(deps.t(), failure, about);
    dispatch(toast(said.text, true, said.detail));
  };

export function reducer(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case "toasts/add": {
      const id = s.toastSeq + 1;
      return { ...s, toastSeq: id, toasts: [...s.toasts, { id, ...(a as AddAction).toast }] };
    }
    case "toasts/gone": {
      const { id } = a as GoneAction;
      return s.toasts.some((x) => x.id === id) ? { ...s, toasts: s.toasts.filter((x) => x.id !== id) } : s;
    }
    default:
      return s;
  }
}

// No word that files go stays up once their transfer has failed.
let lastIn: { toasts: Toast[]; transfers: StoreState["feed"]["transfers"] } | null = null;
let lastOut: Toast[] = [];
export function selectToasts(s: StoreState): Toast[] {
  const { toasts } = s;
  const { transfers } = s.feed;
  if (!toasts.some((x) => x.tag)) return toasts;
  if (lastIn && lastIn.toasts === toasts && lastIn.transfers === transfers) return lastOut;
  const failed = new Set(transfers.filter((r) => r.status === "failed").flatMap((r) => [r.id, r.caller ?? ""]));
  lastIn = { toasts, transfers };
  lastOut = toasts.filter((x) => !x.tag || !failed.has(x.tag));
  return lastOut;
}
