import type { Unsubscribe } from "../../client";
import type { NetworkHint, PairingOfferInfo } from "../../types";
import { sayFailure, type ToastFn } from "../../ui";
import type { Action, Dispatch, OfferEntry, StoreState, Thunk } from "../kit";
import { toast } from "./toasts";

// Pairing's calls: an offer (its code and link) for another device, pairing
// with one's link, and the network's state and settings when a device
// cannot be found. The request
// waiting for an answer is the prompts duck's.
// A pairing asked for with a link answers in the dialog that asked; the
// node's report of the same failure, which may come just after the answer,
// is not told a second time.
const TOLD_GRACE_MS = 3000;
let asking = 0;
let answeredAt = -Infinity;
export const pairingToldByDialog = (now = Date.now()): boolean => asking > 0 || now - answeredAt < TOLD_GRACE_MS;

export const pairWith =
  (link: string): Thunk<Promise<void>> =>
  async (_d, _g, deps) => {
    asking += 1;
    try {
      await (await deps.node()).pairWith(link);
    } finally {
      asking -= 1;
      answeredAt = Date.now();
    }
  };

// Calls back when a pairing fails, so that the offer can be made again.
export const onPairingFailed =
  (handler: () => void): Thunk<Promise<Unsubscribe>> =>
  async (_d, _g, deps) =>
    (await deps.node()).onEvent((event) => {
      if (event && event.event === "pairing_failed") handler();
    });

export const openNetworkSettings =
  (firewall: boolean): Thunk<Promise<void>> =>
  async (_d, _g, deps) => {
    await (await deps.node()).openNetworkSettings(firewall);
  };

// The offers held, one per asker: the add-device dialog and the first-run
// guide each have their own, so that neither shows the other's code.
export type OfferKey = keyof StoreState["offer"];
const NO_OFFER: OfferEntry = { offer: null, failed: false, hint: null, ticket: 0 };
export const initialOffers = (): StoreState["offer"] => ({ dialog: NO_OFFER, guide: NO_OFFER });

interface Asked extends Action {
  type: "pairing/offerAsked";
  key: OfferKey;
}
interface Answered extends Action {
  type: "pairing/offerAnswered";
  key: OfferKey;
  ticket: number;
  offer: PairingOfferInfo | null;
}
interface Hinted extends Action {
  type: "pairing/hint";
  key: OfferKey;
  hint: NetworkHint | null;
}
interface Dropped extends Action {
  type: "pairing/offerDropped";
  key: OfferKey;
}

const entry = (s: StoreState, key: OfferKey, next: Partial<OfferEntry>): StoreState => ({
  ...s,
  offer: { ...s.offer, [key]: { ...s.offer[key], ...next } },
});

export function reducer(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case "pairing/offerAsked": {
      const { key } = a as Asked;
      return entry(s, key, { offer: null, failed: false, ticket: s.offer[key].ticket + 1 });
    }
    case "pairing/offerAnswered": {
      const { key, ticket, offer } = a as Answered;
      // Only the latest request counts: a slow reply to an earlier one must
      // not bring back a code that was already replaced.
      return ticket === s.offer[key].ticket ? entry(s, key, { offer, failed: offer === null }) : s;
    }
    case "pairing/hint": {
      const { key, hint } = a as Hinted;
      return entry(s, key, { hint });
    }
    case "pairing/offerDropped": {
      const { key } = a as Dropped;
      return entry(s, key, { ...NO_OFFER, ticket: s.offer[key].ticket + 1 });
    }
    default:
      return s;
  }
}

const SELECT_OFFER: Record<OfferKey, (s: StoreState) => OfferEntry> = {
  dialog: (s) => s.offer.dialog,
  guide: (s) => s.offer.guide,
};
export const selectOffer = (key: OfferKey) => SELECT_OFFER[key];

// A reply that is not an offer at all is treated like a failed request.
const isOffer = (o: unknown): o is PairingOfferInfo =>
  typeof o === "object" &&
  o !== null &&
  typeof (o as PairingOfferInfo).uri === "string" &&
  Number.isFinite((o as PairingOfferInfo).expires_at);

// Asks for a new offer in place of the one held. A failed request is said
// through `say` (the asker's toasts; the store's when not given).
export const requestOffer =
  (key: OfferKey, say?: ToastFn): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    dispatch({ type: "pairing/offerAsked", key } as Asked);
    const ticket = getState().offer[key].ticket;
    try {
      const next = await (await deps.node()).createPairingOffer();
      dispatch({ type: "pairing/offerAnswered", key, ticket, offer: isOffer(next) ? next : null } as Answered);
    } catch (e) {
      if (getState().offer[key].ticket !== ticket) return;
      const said = sayFailure(deps.t(), e);
      if (say) say(said.text, true, said.detail);
      else dispatch(toast(said.text, true, said.detail));
      dispatch({ type: "pairing/offerAnswered", key, ticket, offer: null } as Answered);
    }
  };

// An offer held while its asker shows: asked for at once and again when the
// node reports a failed pairing, until the returned stop drops it. Replaced
// offers are not withdrawn; each lapses at its own expiry.
export const watchOffer =
  (key: OfferKey, say?: ToastFn): Thunk<() => void> =>
  (dispatch) => {
    let live = true;
    let off: Unsubscribe | null = null;
    void dispatch(requestOffer(key, say));
    void dispatch(
      onPairingFailed(() => {
        if (live) void dispatch(requestOffer(key, say));
      }),
    ).then(
      (u) => {
        if (live) off = u;
        else u();
      },
      () => {},
    );
    return () => {
      live = false;
      off?.();
      dispatch({ type: "pairing/offerDropped", key } as Dropped);
    };
  };

// The network's state, asked afresh each time a hint shows; a failed answer
// shows none.
export const loadHint =
  (key: OfferKey): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    dispatch({ type: "pairing/hint", key, hint: null } as Hinted);
    try {
      dispatch({ type: "pairing/hint", key, hint: await (await deps.node()).networkHint() } as Hinted);
    } catch {
      // No hint then: the dialog works without one.
    }
  };

// The calls a pairing dialog is handed, bound to a store for one asker.
export const pairingCalls = (dispatch: Dispatch, key: OfferKey, say?: ToastFn) => ({
  watchOffer: () => dispatch(watchOffer(key, say)),
  renewOffer: () => void dispatch(requestOffer(key, say)),
  loadHint: () => void dispatch(loadHint(key)),
  pairWith: (link: string) => dispatch(pairWith(link)),
  openNetworkSettings: (firewall: boolean) => dispatch(openNetworkSettings(firewall)),
});
