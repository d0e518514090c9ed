import { nodeCall } from "./call";

// Sending to a device: files picked or dropped on the window, the
// clipboard, a link, a page to continue on, a note for its drop; and the
// folder received files land in. A send's progress is the app's transfers
// slice, filled by the node's events.
export const transfers = {
  pickFiles: nodeCall("pickFiles"),
  pickFolder: nodeCall("pickFolder"),
  sendClipboard: nodeCall("sendClipboard"),
  sendUrl: nodeCall("sendUrl"),
  sendContinue: nodeCall("sendContinue"),
  dropText: nodeCall("dropText"),
  revealPath: nodeCall("revealPath"),
  // Stops one transfer, by the node's id or, before the node has started
  // it, by the id this window gave the send.
  cancel: nodeCall("cancelTransfer"),
  // The shell's reports of files dragged over and dropped on the window.
  onDragDrop: nodeCall("onDragDrop"),
};
