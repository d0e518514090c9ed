// The device page, the quick-send dialog and the transfer dock.
export { DevicePage } from "./DevicePage";
export { DeviceCard } from "./DeviceCard";
export { QuickSendDialog } from "./QuickSendDialog";
export { TransferDock, TransfersDock } from "./TransferDock";
export { useCardAction } from "./useCardAction";
