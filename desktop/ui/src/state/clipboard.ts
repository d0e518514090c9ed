import { nodeCall } from "./call";

// The clipboard history this device keeps, and whether it keeps one.
export const clipboard = {
  history: nodeCall("clipboardHistory"),
  setHistory: nodeCall("setClipboardHistory"),
};
