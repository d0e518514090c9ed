import { getClient } from "../client";
import type { DropItem } from "../types";

// Ra Ruda, this device's drop: what other devices left in it, opening and
// removing an item; and showing a received file's folder (the activity
// list's too).
export const drop = {
  items: async (): Promise<DropItem[]> => (await getClient()).myDrop(),
  open: async (path: string) => (await getClient()).openPath(path),
  remove: async (id: string) => (await getClient()).removeDropItem(id),
  reveal: async (path: string) => (await getClient()).revealPath(path),
};
