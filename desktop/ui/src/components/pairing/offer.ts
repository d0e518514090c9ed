import { useCallback, useEffect, useRef, useState } from "react";
import type { NetworkHint, PairingOfferInfo } from "../../types";
import { useT } from "../../i18n/i18n";
import { sayFailure, type ToastFn } from "../../ui";

// What the node gives a pairing offer; shown until the first offer arrives.
export const OFFER_SECS = 120;
export const PAIR_LINK_PREFIX = "vhb://pair";

const nowSecs = () => Math.floor(Date.now() / 1000);
export const secondsLeft = (offer: PairingOfferInfo): number => Math.max(0, offer.expires_at - nowSecs());

// A reply that is not an offer at all is treated like a failed request.
const isOffer = (o: unknown): o is PairingOfferInfo =>
  typeof o === "object" &&
  o !== null &&
  typeof (o as PairingOfferInfo).uri === "string" &&
  Number.isFinite((o as PairingOfferInfo).expires_at);

// A pasted link as it is sent: without the blanks and line breaks around
// it, and only when it is a pairing link at all.
export function pastedLink(text: string): string | null {
  const trimmed = text.trim();
  return trimmed.startsWith(PAIR_LINK_PREFIX) ? trimmed : null;
}

// The node's calls a pairing is made with, handed down by the container.
export interface PairingCalls {
  createOffer: () => Promise<PairingOfferInfo>;
  // Calls back when a pairing fails; resolves to the end of that.
  onFailed: (handler: () => void) => Promise<() => void>;
  pairWith: (link: string) => Promise<void>;
  networkHint: () => Promise<NetworkHint>;
  openNetworkSettings: (firewall: boolean) => Promise<void>;
}

export interface OfferOptions {
  calls: Pick<PairingCalls, "createOffer" | "onFailed">;
  toast: ToastFn;
  tickMs: number;
  // After a failed request: show the code as expired (so "New code" is
  // offered) rather than keep waiting.
  expireOnFailure: boolean;
}

// A single-use pairing offer held while the caller is mounted: asked for at
// once, counted down, and replaced when the node reports a failed pairing.
// Replaced offers are not withdrawn; each lapses at its own expiry.
export function usePairingOffer({ calls, toast, tickMs, expireOnFailure }: OfferOptions) {
  const [offer, setOffer] = useState<PairingOfferInfo | null>(null);
  const [secs, setSecs] = useState(OFFER_SECS);
  const ticket = useRef(0);
  const live = useRef(true);
  const toastRef = useRef(toast);
  toastRef.current = toast;
  const callsRef = useRef(calls);
  callsRef.current = calls;
  const t = useT();
  const tRef = useRef(t);
  tRef.current = t;

  const request = useCallback(() => {
    // Only the latest request counts: a slow reply to an earlier one must
    // not bring back a code that was already replaced.
    const mine = ++ticket.current;
    setOffer(null);
    setSecs(OFFER_SECS);
    void callsRef.current.createOffer().then(
      (next) => {
        if (!live.current || mine !== ticket.current) return;
        if (!isOffer(next)) {
          if (expireOnFailure) setSecs(0);
          return;
        }
        setOffer(next);
        setSecs(secondsLeft(next));
      },
      (e: unknown) => {
        if (!live.current || mine !== ticket.current) return;
        const said = sayFailure(tRef.current, e);
        toastRef.current(said.text, true, said.detail);
        if (expireOnFailure) setSecs(0);
      },
    );
  }, [expireOnFailure]);

  useEffect(() => {
    live.current = true;
    let subscribed = true;
    let off: (() => void) | null = null;
    request();
    void callsRef.current
      .onFailed(() => {
        if (subscribed) request();
      })
      .then(
        (u) => (subscribed ? (off = u) : u()),
        () => {},
      );
    return () => {
      subscribed = false;
      live.current = false;
      ticket.current++;
      off?.();
    };
  }, [request]);

  useEffect(() => {
    if (!offer) return;
    const timer = setInterval(() => setSecs(secondsLeft(offer)), tickMs);
    return () => clearInterval(timer);
  }, [offer, tickMs]);

  return { offer, secs, renew: request };
}

