// The transfer dock; the device page and the quick-send dialog are components/device/.
export { TransferDock, TransfersDock } from "./TransferDock";
