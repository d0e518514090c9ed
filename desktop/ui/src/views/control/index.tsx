import { control } from "../../state/control";
import { stopEdge as stopCrossing } from "../../state/edge";
import type { DeviceCardProps, ViewContext } from "../../state/view-context";
import { isMobile } from "../../ui";
import { ConsentDialog, EdgePill, LiveBanner } from "./consent";
import { DeviceHeadActions, FindAlert } from "./find";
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

// Above every page: a device asking for something sensitive, what other
// devices are using right now, the screen-edge handoff, and another device
// looking for this one.
export function ConsentLayer({ ctx }: { ctx: ViewContext }) {
  const { app, state } = ctx;
  const displayName = (device: string) =>
    state.devices.find((d) => d.info.device_id === device)?.display_name ?? device;

  const answer = (allow: boolean) => {
    const request = app.consent;
    if (!request) return;
    app.setConsent(null);
    void control.answerConsent(request.id, allow).catch(() => {});
  };
  const stopUse = (device: string) => {
    void control.disconnect(device).catch(() => {});
  };
  const stopEdge = () => {
    stopCrossing().then(
      (status) => app.setEdge(status),
      (e) => app.fail(e),
    );
  };

  return (
    <>
      <div className="live-stack">
        <LiveBanner active={app.active} names={displayName} onStop={stopUse} />
        <EdgePill edge={app.edge} name={app.nameOf} onStop={stopEdge} />
      </div>
      {app.findAlert && (
        <FindAlert
          key={`${app.findAlert.from}:${app.findAlert.at}`}
          alert={app.findAlert}
          name={app.nameOf(app.findAlert.from)}
          onClose={() => app.setFindAlert(null)}
        />
      )}
      {app.consent && <ConsentDialog key={app.consent.id} req={app.consent} onAnswer={answer} />}
    </>
  );
}
