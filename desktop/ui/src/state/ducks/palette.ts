import type { Dispatch, Thunk } from "../kit";

// What the palette's commands ask of the node and the shell beyond the
// navigation and sends the other ducks do: picking what to send, showing the
// received files' folder, sending the clipboard and the shell's test
// notification.

export const pickFiles = (): Thunk<Promise<string[]>> => async (_d, _g, deps) => (await deps.node()).pickFiles();

export const pickFolder = (): Thunk<Promise<string | null>> => async (_d, _g, deps) => (await deps.node()).pickFolder();

export const revealPath =
  (path: string): Thunk<Promise<void>> =>
  async (_d, _g, deps) => {
    await (await deps.node()).revealPath(path);
  };

export const sendClipboard =
  (device: string): Thunk<Promise<void>> =>
  async (_d, _g, deps) => {
    await (await deps.node()).sendClipboard(device, null);
  };

export const testNotification = (): Thunk<Promise<void>> => async (_d, _g, deps) =>
  (await deps.shell()).testNotification();

// Those calls bound to a store: what the palette's commands are built with.
export const paletteCalls = (dispatch: Dispatch) => ({
  pickFiles: () => dispatch(pickFiles()),
  pickFolder: () => dispatch(pickFolder()),
  revealPath: (path: string) => dispatch(revealPath(path)),
  sendClipboard: (device: string) => dispatch(sendClipboard(device)),
  testNotification: () => dispatch(testNotification()),
});
