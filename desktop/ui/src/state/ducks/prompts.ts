import type { ConsentRequest, PairingRequest } from "../../types";
import { updated, type Action, type StoreState, type Thunk, type Update } from "../kit";
import { setFeed } from "./feed";
import { fail } from "./toasts";

// What another device asks this PC to answer: a pairing to confirm, a use
// (the camera, remote input) to allow. Each is shown until answered or
// resolved elsewhere.

interface SetAction extends Action {
  type: "prompts/pairing" | "prompts/consent";
  value: Update<unknown>;
}

export const setPairing = (value: Update<PairingRequest | null>): Action =>
  ({ type: "prompts/pairing", value }) as SetAction;
export const setConsent = (value: Update<ConsentRequest | null>): Action =>
  ({ type: "prompts/consent", value }) as SetAction;

// The request of that id is over.
export const pairingResolved = (id: number) => setPairing((p) => (p && p.id === id ? null : p));
export const consentResolved = (id: number) => setConsent((c) => (c && c.id === id ? null : c));

export function reducer(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case "prompts/pairing":
      return { ...s, pairing: updated(s.pairing, (a as SetAction).value as Update<PairingRequest | null>) };
    case "prompts/consent":
      return { ...s, consent: updated(s.consent, (a as SetAction).value as Update<ConsentRequest | null>) };
    default:
      return s;
  }
}

export const selectPairing = (s: StoreState) => s.pairing;
export const selectConsent = (s: StoreState) => s.consent;
// The name of the device just paired, until the root has told it.
export const selectPaired = (s: StoreState) => s.feed.paired;
export const setPaired = (value: Update<string | null>) => setFeed("paired", value);

// The answer to a pairing the node asks about: the comparison hidden first,
// so that it cannot be answered twice; a failure is an error toast.
export const answerPairing =
  (request: PairingRequest, accept: boolean): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    dispatch(setPairing(null));
    try {
      await (await deps.node()).respondPairing(request.id, accept);
    } catch (e) {
      dispatch(fail(e));
    }
  };

// The answer to a use another device asks to make: hidden first as well.
export const answerConsent =
  (request: ConsentRequest, allow: boolean): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    dispatch(setConsent(null));
    await (await deps.node()).respondConsent(request.id, allow).catch(() => {});
  };
