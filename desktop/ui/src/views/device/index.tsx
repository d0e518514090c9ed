// The device page and the quick-send dialog.
export { DevicePage } from "./DevicePage";
export { DeviceCard } from "./DeviceCard";
export { QuickSendDialog } from "./QuickSendDialog";
export { useCardAction } from "./useCardAction";
