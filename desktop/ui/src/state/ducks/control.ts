import type { DeviceLocation, FileFilter, LockResult, PrintOptions, PrintResult, PrintersReply } from "../../types";
import type { Dispatch, Thunk } from "../kit";

// Using another device and being used: finding and locking it, printing on
// its printers, and the answers to a peer's use of this one (its consent,
// ending its use). The requests waiting for an answer are the prompts duck's.

export const lockDevice =
  (device: string): Thunk<Promise<LockResult>> =>
  async (_d, _g, deps) =>
    (await deps.node()).lockDevice(device);

export const findDevice =
  (device: string, opts: { ring: boolean; locate: boolean; message: string | null }): Thunk<Promise<DeviceLocation>> =>
  async (_d, _g, deps) =>
    (await deps.node()).findDevice(device, opts);

// A page (the map of a location) in this device's browser.
export const openPage =
  (url: string): Thunk<Promise<void>> =>
  async (_d, _g, deps) => {
    await (await deps.node()).openPath(url);
  };

export const listPrinters =
  (device: string, doc: string | null): Thunk<Promise<PrintersReply>> =>
  async (_d, _g, deps) =>
    (await deps.node()).listPrinters(device, doc);

export const pickDocument =
  (filters: FileFilter[]): Thunk<Promise<string[]>> =>
  async (_d, _g, deps) =>
    (await deps.node()).pickFiles(filters);

export const printFile =
  (device: string, path: string, options: PrintOptions): Thunk<Promise<PrintResult>> =>
  async (_d, _g, deps) =>
    (await deps.node()).printFile(device, path, options);

// The calls a device page's find, lock and print are made with, bound to a
// store: what those cards are handed.
export const controlCalls = (dispatch: Dispatch) => ({
  lock: (device: string) => dispatch(lockDevice(device)),
  find: (device: string, opts: { ring: boolean; locate: boolean; message: string | null }) =>
    dispatch(findDevice(device, opts)),
  openPage: (url: string) => dispatch(openPage(url)),
  printers: (device: string, doc: string | null) => dispatch(listPrinters(device, doc)),
  pickDocument: (filters: FileFilter[]) => dispatch(pickDocument(filters)),
  print: (device: string, path: string, options: PrintOptions) => dispatch(printFile(device, path, options)),
});
