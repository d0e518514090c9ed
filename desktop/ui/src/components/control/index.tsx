import type { DeviceView } from "../../types";
import { isMobile, type ToastFn } from "../../ui";
import type { ControlCalls } from "./calls";
import { DeviceHeadActions } from "./find";
import { PrintCard } from "./print";
import "./control.css";

export type { ControlCalls } from "./calls";
export { ConsentDialog, EdgePill, LiveBanner, consentKind } from "./consent";
export { DeviceHeadActions, FindAlert, FindDialog } from "./find";
export { PrintCard, isValidPageRange } from "./print";

// On a device page: the header's Find and Lock actions ("head") and the
// print card for computers ("cards"); both unless the page asks for one.
export function ControlCards({
  device,
  only,
  toast,
  calls,
}: {
  device: DeviceView;
  only?: "head" | "cards";
  toast: ToastFn;
  calls: ControlCalls;
}) {
  const id = device.info.device_id;
  return (
    <>
      {only !== "cards" && <DeviceHeadActions dev={device} toast={toast} calls={calls} />}
      {only !== "head" && !isMobile(device.info) && (
        <PrintCard key={id} device={id} name={device.display_name} toast={toast} calls={calls} />
      )}
    </>
  );
}
