import { useEffect, useRef, useState } from "react";
import type { NetworkHint, PairingOfferInfo } from "../../types";

// What the node gives a pairing offer; shown until the first offer arrives.
export const OFFER_SECS = 120;
export const PAIR_LINK_PREFIX = "vhb://pair";

const nowSecs = () => Math.floor(Date.now() / 1000);
export const secondsLeft = (offer: PairingOfferInfo): number => Math.max(0, offer.expires_at - nowSecs());

// A pasted link as it is sent: without the blanks and line breaks around
// it, and only when it is a pairing link at all.
export function pastedLink(text: string): string | null {
  const trimmed = text.trim();
  return trimmed.startsWith(PAIR_LINK_PREFIX) ? trimmed : null;
}

// The calls a pairing is made with, handed down by the container.
export interface PairingCalls {
  // Asks for an offer at once and again after each failed pairing; the
  // returned stop drops it.
  watchOffer: () => () => void;
  renewOffer: () => void;
  // Asks for the network's state afresh.
  loadHint: () => void;
  pairWith: (link: string) => Promise<void>;
  openNetworkSettings: (firewall: boolean) => Promise<void>;
}

// The offer as the container holds it for one asker: null while asked for,
// `failed` after a request that brought none, and the network's hint.
export interface OfferView {
  offer: PairingOfferInfo | null;
  failed: boolean;
  hint: NetworkHint | null;
}

export interface PairingProps {
  held: OfferView;
  calls: PairingCalls;
}

export interface OfferOptions {
  tickMs: number;
  // After a failed request: show the code as expired (so "New code" is
  // offered) rather than keep waiting.
  expireOnFailure: boolean;
}

// The offer held while the caller is mounted, with its countdown: the clock
// ticks here, the offer is the container's.
export function usePairingOffer({ held, calls }: PairingProps, { tickMs, expireOnFailure }: OfferOptions) {
  const { offer, failed } = held;
  const watch = useRef(calls.watchOffer);
  watch.current = calls.watchOffer;
  useEffect(() => watch.current(), []);
  const [, setClock] = useState(0);
  useEffect(() => {
    if (!offer) return;
    const timer = setInterval(() => setClock((n) => n + 1), tickMs);
    return () => clearInterval(timer);
  }, [offer, tickMs]);
  const secs = offer ? secondsLeft(offer) : failed && expireOnFailure ? 0 : OFFER_SECS;
  return { offer, secs, renew: calls.renewOffer };
}
