import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getClient, shellClient } from "../client";
import type { TransferRecord } from "../types";
import { useFail, type ToastFn } from "../ui";

// The transfer history the shell keeps: its records (none until the first
// answer), whether it keeps them, and what can be done to them. The list
// loads again after transfers finish.

// A burst of finished transfers reloads the list once.
export const RELOAD_DELAY_MS = 400;

export interface History {
  records: TransferRecord[] | null;
  enabled: boolean;
  // Forgets these records, on the shell and then in the list.
  remove(ids: string[]): Promise<void>;
  // Keeping turned off empties the list too.
  setEnabled(on: boolean): Promise<void>;
  clear(): Promise<void>;
}

// A received or sent file, opened or shown in its folder by the desktop.
export const historyFiles = {
  open: async (path: string): Promise<void> => (await shellClient()).openFile(path),
  reveal: async (path: string): Promise<void> => (await shellClient()).revealFile(path),
};

export function useHistory(toast: ToastFn): History {
  const fail = useFail(toast);
  const [records, setRecords] = useState<TransferRecord[] | null>(null);
  const [enabled, setEnabledState] = useState(true);
  const loadTicket = useRef(0);

  // Only the newest load may land: an older reply must not undo a later one.
  const load = useCallback(async () => {
    const ticket = ++loadTicket.current;
    try {
      const client = await shellClient();
      const [list, status] = await Promise.all([client.history(), client.historyStatus()]);
      if (ticket !== loadTicket.current) return;
      setRecords(list);
      setEnabledState(status.enabled);
    } catch (e) {
      if (ticket !== loadTicket.current) return;
      setRecords([]);
      fail(e);
    }
  }, [fail]);

  useEffect(() => {
    void load();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let unsubscribe: (() => void) | undefined;
    let gone = false;
    void getClient()
      .then((client) =>
        client.onEvent((e) => {
          if (e.event !== "transfer_done" && e.event !== "transfer_failed") return;
          clearTimeout(timer);
          timer = setTimeout(() => void load(), RELOAD_DELAY_MS);
        }),
      )
      .then((off) => {
        if (gone) off();
        else unsubscribe = off;
      });
    return () => {
      gone = true;
      loadTicket.current++;
      clearTimeout(timer);
      unsubscribe?.();
    };
  }, [load]);

  const remove = useCallback(async (ids: string[]) => {
    await (await shellClient()).removeHistory(ids);
    setRecords((rs) => rs && rs.filter((r) => !ids.includes(r.id)));
  }, []);

  const setEnabled = useCallback(async (on: boolean) => {
    await (await shellClient()).setHistoryEnabled(on);
    setEnabledState(on);
    if (!on) setRecords([]);
  }, []);

  const clear = useCallback(async () => {
    await (await shellClient()).clearHistory();
    setRecords([]);
  }, []);

  return useMemo(
    () => ({ records, enabled, remove, setEnabled, clear }),
    [records, enabled, remove, setEnabled, clear],
  );
}
