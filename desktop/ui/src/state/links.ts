import { useCallback, useMemo, useState } from "react";
import { getClient } from "../client";
import type { ShareLink } from "../types";
import { baseName, useLive } from "../ui";
import type { ShareState } from "../types";

// Share links: the ones made on this page, with their file's name and
// whether they were cancelled here; their progress comes with the node's
// events (the app's shares slice).

export interface CreatedLink extends ShareLink {
  name: string;
  cancelled: boolean;
}
export type LinkState = "waiting" | "sending" | "done" | "ended" | "cancelled" | "expired";

export function linkState(link: CreatedLink, progress: ShareState | undefined, nowSecs: number): LinkState {
  if (link.cancelled) return "cancelled";
  if (progress?.status === "done") return "done";
  if (progress?.status === "ended") return "ended";
  if (progress) return "sending";
  if (link.expires_at < nowSecs) return "expired";
  return "waiting";
}

export const isOpen = (s: LinkState): boolean => s === "waiting" || s === "sending";

// How much of the file has gone, in percent: full once delivered, whatever
// the last progress event said.
export function sentPercent(progress: ShareState, s: LinkState): number {
  if (s === "done") return 100;
  if (!(progress.total > 0)) return 0;
  return Math.min(100, (progress.sent / progress.total) * 100);
}

export interface ShareLinks {
  list: CreatedLink[];
  // Asks for a file and makes a link to it for `minutes`; none when no
  // file was picked or the page has gone meanwhile.
  create(minutes: number): Promise<CreatedLink | null>;
  cancel(link: CreatedLink): Promise<void>;
}

export function useShareLinks(): ShareLinks {
  const [list, setList] = useState<CreatedLink[]>([]);
  const live = useLive();

  const create = useCallback(
    async (minutes: number): Promise<CreatedLink | null> => {
      const client = await getClient();
      const paths = await client.pickFiles();
      const path = paths[0];
      if (!path) return null;
      const link = await client.createShareLink(path, minutes);
      if (!live.current) return null;
      const made: CreatedLink = { ...link, name: baseName(path), cancelled: false };
      setList((links) => [made, ...links]);
      return made;
    },
    [live],
  );

  const cancel = useCallback(
    async (link: CreatedLink): Promise<void> => {
      await (await getClient()).cancelShareLink(link.id);
      if (live.current) setList((links) => links.map((l) => (l.id === link.id ? { ...l, cancelled: true } : l)));
    },
    [live],
  );

  return useMemo(() => ({ list, create, cancel }), [list, create, cancel]);
}
