import { useCallback, useEffect, useRef, useState } from "react";
import type { Capability } from "../../types";
import { useT } from "../../i18n/i18n";
import { readFailure, sayFailure, type Said } from "../../ui";

export const DONE_MS = 2500;

// What a card's run answers: false when nothing was done (a picker closed
// without a choice), so the card shows no "Sent".
export type CardWork = () => Promise<unknown>;

// What another device refused to do for this PC (it has not allowed it, or
// asks first), by device and card, for the rest of the window's life: its
// page says why on the card before the button is tried again, until a try
// goes through.
const refusals = new Map<string, Said>();
const REFUSALS = new Set(["notAllowed", "asks", "policy", "removedUs"]);

// The card actions of a page: which actions run (each card locks only its
// own button, so a long file send stays locked while a note goes out), the
// one card that last succeeded, whose mark fades after a while, and what
// failed on each card, said in words on that card (where the person looks)
// until it runs again.
export function useCardAction(device: string, deviceId = device) {
  const t = useT();
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [done, setDone] = useState<string | null>(null);
  const [failures, setFailures] = useState<ReadonlyMap<string, Said>>(
    () =>
      new Map(
        [...refusals]
          .filter(([k]) => k.startsWith(`${deviceId}\u0000`))
          .map(([k, said]) => [k.slice(deviceId.length + 1), said]),
      ),
  );
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const setFailure = (key: string, said: Said | null) => {
    const kept = `${deviceId}\u0000${key}`;
    if (said && REFUSALS.has(readFailure(said.detail ?? "").kind)) refusals.set(kept, said);
    else refusals.delete(kept);
    setFailures((m) => {
      if (!said && !m.has(key)) return m;
      const next = new Map(m);
      if (said) next.set(key, said);
      else next.delete(key);
      return next;
    });
  };

  // `feature` is what the card asks of the device (its refusals name it).
  const run = useCallback(
    async (key: string, work: CardWork, feature?: Capability): Promise<boolean> => {
      setBusy((b) => new Set(b).add(key));
      setFailure(key, null);
      stopTimer();
      setDone(null);
      try {
        if ((await work()) === false) return false;
        stopTimer();
        setDone(key);
        timer.current = setTimeout(() => {
          timer.current = null;
          setDone((d) => (d === key ? null : d));
        }, DONE_MS);
        return true;
      } catch (e) {
        setFailure(key, sayFailure(tRef.current, e, { device, feature }));
        return false;
      } finally {
        setBusy((b) => {
          const next = new Set(b);
          next.delete(key);
          return next;
        });
      }
    },
    [device, deviceId],
  );

  return { busy: (key: string) => busy.has(key), done, run, failure: (key: string) => failures.get(key) ?? null };
}

export type CardAction = ReturnType<typeof useCardAction>;
