import { vi } from "vitest";
import { getClient } from "../src/client";

// The state holder's sendFiles for views under test: the client's send,
// taken as started once it has answered.
export const fakeSendFiles = () => vi.fn(async (device: string, paths: string[], onStarted?: () => void) => {
  await (await getClient()).sendFiles(device, paths);
  onStarted?.();
});
