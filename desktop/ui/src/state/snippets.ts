import { useCallback, useEffect, useMemo, useState } from "react";
import { getClient } from "../client";
import type { Snippet } from "../types";
import { useFail, useLive, type ToastFn } from "../ui";

// Text snippets: the list as the node has it (none until the first answer),
// and what can be done to it. A failed load leaves the list as it was (empty
// at first) and says why.

// The snippets to show: never a tombstone; with a filter, those whose title
// or text holds it in any case.
export function visibleSnippets(list: Snippet[], filter: string): Snippet[] {
  const q = filter.trim().toLowerCase();
  return list.filter(
    (s) => !s.deleted && (q === "" || s.title.toLowerCase().includes(q) || s.text.toLowerCase().includes(q)),
  );
}

export interface Snippets {
  list: Snippet[] | null;
  load(): Promise<void>;
  save(id: string | null, title: string, text: string): Promise<void>;
  // Deletes it and loads the list again when the node did.
  remove(id: string): Promise<void>;
  // Its text onto the device's clipboard.
  send(device: string, snippet: Snippet): Promise<void>;
  // Merges the device's snippets with these; how many changed here.
  sync(device: string): Promise<number>;
}

export function useSnippets(toast: ToastFn): Snippets {
  const [list, setList] = useState<Snippet[] | null>(null);
  const live = useLive();
  const fail = useFail(toast);

  const load = useCallback(async () => {
    try {
      const next = await (await getClient()).snippets();
      if (live.current) setList(next);
    } catch (e) {
      if (!live.current) return;
      setList((old) => old ?? []);
      fail(e);
    }
  }, [live, fail]);
  useEffect(() => void load(), [load]);

  const save = useCallback(async (id: string | null, title: string, text: string) => {
    await (await getClient()).saveSnippet(id, title, text);
  }, []);
  const remove = useCallback(
    async (id: string) => {
      if (await (await getClient()).deleteSnippet(id)) await load();
    },
    [load],
  );
  const send = useCallback(async (device: string, snippet: Snippet) => {
    await (await getClient()).sendClipboard(device, snippet.text);
  }, []);
  const sync = useCallback(async (device: string) => (await getClient()).syncSnippets(device), []);

  return useMemo(() => ({ list, load, save, remove, send, sync }), [list, load, save, remove, send, sync]);
}
