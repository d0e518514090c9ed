import { getClient } from "../client";
import type { DeviceLocation, FileFilter, LockResult, PrintOptions, PrintResult, PrintersReply } from "../types";

// Using another device and being used: finding and locking it, printing on
// its printers, and the answers to a peer's use of this one (its consent,
// ending its use). The requests waiting for an answer are the app's consent
// slice.
export const control = {
  lock: async (device: string): Promise<LockResult> => (await getClient()).lockDevice(device),
  find: async (
    device: string,
    opts: { ring: boolean; locate: boolean; message: string | null },
  ): Promise<DeviceLocation> => (await getClient()).findDevice(device, opts),
  // A page (the map of a location) in this device's browser.
  openPage: async (url: string) => (await getClient()).openPath(url),
  printers: async (device: string, doc: string | null): Promise<PrintersReply> =>
    (await getClient()).listPrinters(device, doc),
  pickDocument: async (filters: FileFilter[]): Promise<string[]> => (await getClient()).pickFiles(filters),
  print: async (device: string, path: string, options: PrintOptions): Promise<PrintResult> =>
    (await getClient()).printFile(device, path, options),
  answerConsent: async (id: number, allow: boolean): Promise<void> => (await getClient()).respondConsent(id, allow),
  disconnect: async (device: string): Promise<void> => (await getClient()).disconnect(device),
};
