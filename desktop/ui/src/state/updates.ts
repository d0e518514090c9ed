import { useEffect, useState } from "react";
import { updateClient } from "../client";
import type { UpdateStatus } from "../types";

// The shell's self-updater as the views still reach it (the update notice,
// and the card where the settings view places it): its status as it
// changes, and what can be asked of it. Containers use state/ducks/updates.
export const updates = {
  // The status once checked.
  check: async (): Promise<UpdateStatus> => (await updateClient()).check(),
  setAuto: async (auto: boolean): Promise<void> => (await updateClient()).setAuto(auto),
  // Restarts into the downloaded version.
  install: async (): Promise<void> => (await updateClient()).install(),
  // The download page, in the page's language, where the updater only tells.
  openDownload: async (lang: string): Promise<void> => (await updateClient()).openDownload(lang),
};

// The updater's status: the first one to arrive, from the reply or an
// event, and then every event.
export function useUpdateStatus(): [UpdateStatus | null, (s: UpdateStatus) => void] {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    let gone = false;
    let heard = false;
    let unsubscribe: (() => void) | undefined;
    void updateClient()
      .then(async (client) => {
        const off = await client.onStatus((s) => {
          heard = true;
          if (!gone) setStatus(s);
        });
        if (gone) off();
        else unsubscribe = off;
        try {
          const first = await client.status();
          if (!gone && !heard) setStatus(first);
        } catch {
          // Nothing to show until the updater speaks up.
        }
      })
      .catch(() => {});
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, []);
  return [status, setStatus];
}
