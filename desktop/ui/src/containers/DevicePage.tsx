import { DevicePage } from "../views/device/DevicePage";
import { useLegacyViewContext } from "./legacy-context";

// A paired device's page: the route names the device.
export function DevicePageContainer() {
  const ctx = useLegacyViewContext();
  return ctx.route.id ? <DevicePage ctx={ctx} id={ctx.route.id} /> : null;
}
