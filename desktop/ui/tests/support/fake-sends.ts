import { vi } from "vitest";
import { getClient } from "../../src/client";
import type { TransferRow } from "../../src/types";

// The state holder's sendFiles for views under test: the client's send,
// taken as started once it has answered, by a transfer of `files` files
// (the paths' number unless given: a folder holds more). Like the holder's,
// it answers whether the send ended well: a failure is its row's to tell.
export const fakeSendFiles = (files?: number) =>
  vi.fn(async (device: string, paths: string[], onStarted?: (row: TransferRow) => void) => {
    try {
      await (await getClient()).sendFiles(device, paths);
    } catch {
      return false;
    }
    onStarted?.({
      id: "t-started",
      peer: device,
      direction: "send",
      file: paths[0] ?? "",
      done: 0,
      total: 0,
      bps: 0,
      resumed: 0,
      status: "active",
      files: files ?? paths.length,
    });
    return true;
  });
