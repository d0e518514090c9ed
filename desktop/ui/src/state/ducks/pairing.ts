import type { Unsubscribe } from "../../client";
import type { NetworkHint, PairingOfferInfo } from "../../types";
import type { Dispatch, Thunk } from "../kit";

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

export const createOffer = (): Thunk<Promise<PairingOfferInfo>> => async (_d, _g, deps) =>
  (await deps.node()).createPairingOffer();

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

export const networkHint = (): Thunk<Promise<NetworkHint>> => async (_d, _g, deps) => (await deps.node()).networkHint();

export const openNetworkSettings =
  (firewall: boolean): Thunk<Promise<void>> =>
  async (_d, _g, deps) => {
    await (await deps.node()).openNetworkSettings(firewall);
  };

// The calls an offer, a pasted link and the network's hints are made with,
// bound to a store: what the pairing dialogs are handed.
export const pairingCalls = (dispatch: Dispatch) => ({
  createOffer: () => dispatch(createOffer()),
  onFailed: (handler: () => void) => dispatch(onPairingFailed(handler)),
  pairWith: (link: string) => dispatch(pairWith(link)),
  networkHint: () => dispatch(networkHint()),
  openNetworkSettings: (firewall: boolean) => dispatch(openNetworkSettings(firewall)),
});
