import { useMemo } from "react";
import { answerConsent, controlCalls, disconnect } from "../../state/ducks/control";
import { stopEdge as stopCrossing } from "../../state/edge";
import { createAppStore, useDispatch } from "../../state/store";
import type { DeviceCardProps, ViewContext } from "../../state/view-context";
import { ConsentDialog, ControlCards as Cards, EdgePill, FindAlert, LiveBanner } from "../../components/control";

export { ConsentDialog, EdgePill, LiveBanner, consentKind, FindAlert } from "../../components/control";

// The device page, until it takes these cards as a slot (ControlCardsContainer),
// renders them through its context, which may stand under no store: the
// calls, which read no state, go through a store of their own.
export function ControlCards({ ctx, device, only }: DeviceCardProps & { only?: "head" | "cards" }) {
  const calls = useMemo(() => controlCalls(createAppStore().dispatch), []);
  return <Cards device={device} {...(only === undefined ? {} : { only })} toast={ctx.app.toast} calls={calls} />;
}

// Above every page: a device asking for something sensitive, what other
// devices are using right now, the screen-edge handoff, and another device
// looking for this one.
export function ConsentLayer({ ctx }: { ctx: ViewContext }) {
  const { app, state } = ctx;
  const dispatch = useDispatch();
  const displayName = (device: string) =>
    state.devices.find((d) => d.info.device_id === device)?.display_name ?? device;

  const answer = (allow: boolean) => {
    const request = app.consent;
    if (!request) return;
    app.setConsent(null);
    void dispatch(answerConsent(request.id, allow)).catch(() => {});
  };
  const stopUse = (device: string) => {
    void dispatch(disconnect(device)).catch(() => {});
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
