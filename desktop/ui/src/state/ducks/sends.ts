import type { Capability, Grant } from "../../types";
import type { Dispatch, Thunk } from "../kit";
import { refresh } from "./node";
import { sendFiles } from "./transfers";

// Sending to a device from its page or the quick-send dialog: files picked
// with the native picker, the clipboard, a link, a page to continue on, a
// note for its drop. A file send's progress is the transfers slice, filled
// by the node's events; the others answer when the device has.
export const pickFiles = (): Thunk<Promise<string[]>> => async (_d, _g, deps) => (await deps.node()).pickFiles();

export const sendClipboard =
  (device: string, text: string | null): Thunk<Promise<unknown>> =>
  async (_d, _g, deps) =>
    (await deps.node()).sendClipboard(device, text);

export const sendUrl =
  (device: string, url: string): Thunk<Promise<unknown>> =>
  async (_d, _g, deps) =>
    (await deps.node()).sendUrl(device, url);

export type ContinueTarget = { url: string } | { pdf: string; page: number };
export const sendContinue =
  (device: string, target: ContinueTarget): Thunk<Promise<unknown>> =>
  async (_d, _g, deps) =>
    (await deps.node()).sendContinue(device, target);

export const dropText =
  (device: string, text: string): Thunk<Promise<unknown>> =>
  async (_d, _g, deps) =>
    (await deps.node()).dropText(device, text);

// A paired device's standing here: what it may use, its name, blocking it
// and forgetting it. Each change reads the node's state again, so the page
// shows what the node kept.
export const setGrant =
  (device: string, cap: Capability, grant: Grant): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    await (await deps.node()).setGrant(device, cap, grant);
    await dispatch(refresh());
  };

export const rename =
  (device: string, name: string): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    await (await deps.node()).rename(device, name);
    await dispatch(refresh());
  };

export const setBlocked =
  (device: string, blocked: boolean): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    await (await deps.node()).setBlocked(device, blocked);
    await dispatch(refresh());
  };

export const revoke =
  (device: string): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    await (await deps.node()).revoke(device);
    await dispatch(refresh());
  };

// The calls a device page's cards make, bound to a store.
export const sendCalls = (dispatch: Dispatch) => ({
  pickFiles: () => dispatch(pickFiles()),
  sendFiles: (device: string, paths: string[]) => dispatch(sendFiles(device, paths)),
  sendClipboard: (device: string, text: string | null) => dispatch(sendClipboard(device, text)),
  sendUrl: (device: string, url: string) => dispatch(sendUrl(device, url)),
  sendContinue: (device: string, target: ContinueTarget) => dispatch(sendContinue(device, target)),
  dropText: (device: string, text: string) => dispatch(dropText(device, text)),
  setGrant: (device: string, cap: Capability, grant: Grant) => dispatch(setGrant(device, cap, grant)),
  rename: (device: string, name: string) => dispatch(rename(device, name)),
  setBlocked: (device: string, blocked: boolean) => dispatch(setBlocked(device, blocked)),
  revoke: (device: string) => dispatch(revoke(device)),
});
