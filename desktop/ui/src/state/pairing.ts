import { getClient, type Unsubscribe } from "../client";
import type { NetworkHint, PairingOfferInfo } from "../types";

// Pairing's calls: an offer (its code and link) for another device, pairing
// with one's link, the answer to a pairing the node asks about, and the
// network's state and settings when a device cannot be found. The request
// waiting for an answer is the app's pairing slice.
// A pairing asked for with a link answers in the dialog that asked; the
// node's report of the same failure, which may come just after the answer,
// is not told a second time.
const TOLD_GRACE_MS = 3000;
let asking = 0;
let answeredAt = -Infinity;
export const pairingToldByDialog = (now = Date.now()): boolean => asking > 0 || now - answeredAt < TOLD_GRACE_MS;

export const pairing = {
  createOffer: async (): Promise<PairingOfferInfo> => (await getClient()).createPairingOffer(),
  pairWith: async (link: string): Promise<void> => {
    asking += 1;
    try {
      await (await getClient()).pairWith(link);
    } finally {
      asking -= 1;
      answeredAt = Date.now();
    }
  },
  respond: async (id: number, accept: boolean): Promise<void> => (await getClient()).respondPairing(id, accept),
  // Calls back when a pairing fails, so that the offer can be made again.
  onFailed: async (handler: () => void): Promise<Unsubscribe> =>
    (await getClient()).onEvent((event) => {
      if (event && event.event === "pairing_failed") handler();
    }),
  networkHint: async (): Promise<NetworkHint> => (await getClient()).networkHint(),
  openNetworkSettings: async (firewall: boolean) => (await getClient()).openNetworkSettings(firewall),
};
