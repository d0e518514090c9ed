import { vi } from "vitest";
import { getClient } from "../src/client";
import type { TransferRow } from "../src/state/events";

// The state holder's sendFiles for views under test: the client's send,
// taken as started once it has answered, by a transfer of `files` files
// (the paths' number unless given: a folder holds more).
export const fakeSendFiles = (files?: number) => vi.fn(async (device: string, paths: string[],
  onStarted?: (row: TransferRow) => void) => {
  await (await getClient()).sendFiles(device, paths);
  onStarted?.({ id: "t-started", peer: device, direction: "send", file: paths[0] ?? "", done: 0, total: 0, bps: 0,
    resumed: 0, status: "active", files: files ?? paths.length });
});
