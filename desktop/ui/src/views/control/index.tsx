import type { DeviceCardProps } from "../../state/view-context";
import { isMobile } from "../../ui";
import { DeviceHeadActions } from "./find";
import { PrintCard } from "./print";
import "./control.css";

export { ConsentDialog, EdgePill, LiveBanner, consentKind } from "./consent";
export { DeviceHeadActions, FindAlert, FindDialog } from "./find";
export { PrintCard, isValidPageRange } from "./print";

// On a device page: the header's Find and Lock actions ("head") and the
// print card for computers ("cards"); both unless the page asks for one.
export function ControlCards({ ctx, device, only }: DeviceCardProps & { only?: "head" | "cards" }) {
  const id = device.info.device_id;
  return (
    <>
      {only !== "cards" && <DeviceHeadActions dev={device} toast={ctx.app.toast} />}
      {only !== "head" && !isMobile(device.info) && (
        <PrintCard key={id} device={id} name={device.display_name} toast={ctx.app.toast} />
      )}
    </>
  );
}
