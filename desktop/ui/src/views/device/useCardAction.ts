import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../client";
import { useT } from "../../i18n/i18n";

export const DONE_MS = 2500;

// What a card's run answers: false when nothing was done (a picker closed
// without a choice), so the card shows no "Sent".
export type CardWork = () => Promise<unknown>;

// The card actions of a page: which actions run (each card locks only its
// own button, so a long file send stays locked while a note goes out), and
// the one card that last succeeded, whose mark fades after a while.
export function useCardAction(toast: (text: string, error?: boolean) => void) {
  const t = useT();
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [done, setDone] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const run = useCallback(async (key: string, work: CardWork): Promise<boolean> => {
    setBusy((b) => new Set(b).add(key));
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
      toast(tRef.current("err.generic", { e: errorText(e) }), true);
      return false;
    } finally {
      setBusy((b) => {
        const next = new Set(b);
        next.delete(key);
        return next;
      });
    }
  }, [toast]);

  return { busy: (key: string) => busy.has(key), done, run };
}

export type CardAction = ReturnType<typeof useCardAction>;
