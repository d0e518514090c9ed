import type { DeviceLocation, FileFilter, LockResult, PrintOptions, PrintResult, PrintersReply } from "../../types";

// The node's calls finding, locking and printing on a device are made with,
// handed down by the container.
export interface ControlCalls {
  lock: (device: string) => Promise<LockResult>;
  find: (device: string, opts: { ring: boolean; locate: boolean; message: string | null }) => Promise<DeviceLocation>;
  // A page (the map of a location) in this device's browser.
  openPage: (url: string) => Promise<void>;
  printers: (device: string, doc: string | null) => Promise<PrintersReply>;
  pickDocument: (filters: FileFilter[]) => Promise<string[]>;
  print: (device: string, path: string, options: PrintOptions) => Promise<PrintResult>;
}
