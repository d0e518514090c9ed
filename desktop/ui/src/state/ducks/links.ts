import type { ShareLink } from "../../types";
import type { Thunk } from "../kit";

// Share links: made for a file picked here, cancelled here; their progress
// comes with the node's events (the shares duck).

// Asks for a file and makes a link to it for `minutes`, with the file's
// path; none when no file was picked.
export const createShareLink =
  (minutes: number): Thunk<Promise<{ link: ShareLink; path: string } | null>> =>
  async (_dispatch, _get, deps) => {
    const client = await deps.node();
    const path = (await client.pickFiles())[0];
    if (!path) return null;
    return { link: await client.createShareLink(path, minutes), path };
  };

export const cancelShareLink =
  (id: string): Thunk<Promise<void>> =>
  async (_dispatch, _get, deps) => {
    await (await deps.node()).cancelShareLink(id);
  };
