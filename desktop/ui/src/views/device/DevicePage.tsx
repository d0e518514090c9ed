import { useCallback } from "react";
import type { ViewContext } from "../../state/view-context";
import type { DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import { deviceIcon, formatAge, Icon, SectionTitle } from "../../ui";
import { ControlCards } from "../control";
import { FileCards } from "../files";
import { PermissionsCard, SecurityCard } from "./SecurityCards";
import { ClipboardCard, ContinueCard, LinkCard, SendFilesCard, ToDropCard } from "./SendCards";
import { useCardAction } from "./useCardAction";
import "./device.css";

// The page of one paired device. A fresh body per device, so nothing typed
// for one device is left in the fields of the next.
export function DevicePage({ ctx, id }: { ctx: ViewContext; id: string }) {
  const device = ctx.state.devices.find((d) => d.info.device_id === id);
  if (!device) return null;
  return <DeviceBody key={id} ctx={ctx} device={device} />;
}

// The device no longer trusts this PC (it removed it) and is not connected.
export const removedUs = (device: DeviceView): boolean => device.removed_us === true && device.state !== "CONNECTED";

export function pillClass(device: DeviceView): string {
  if (device.state === "CONNECTED") return "dev-pill on";
  if (device.blocked || device.state === "BLOCKED") return "dev-pill blocked";
  return "dev-pill muted";
}

function DeviceHead({ ctx, device }: { ctx: ViewContext; device: DeviceView }) {
  const t = useT();
  const connected = device.state === "CONNECTED";
  const removed = removedUs(device);
  let detail = "";
  if (connected && device.transport) detail = `${t("device.via", { t: device.transport.toUpperCase() })} · Noise E2E`;
  else if (!connected) detail = t("device.lastSeen", { t: formatAge(t, device.last_seen) });
  return (
    <header className="page-head dev-head">
      <span className="dev-head-icon">
        <Icon name={deviceIcon(device.info.device_type)} size={28} />
      </span>
      <div className="dev-head-text">
        <h1>{device.display_name}</h1>
        <p className="dev-sub">
          <span className={pillClass(device)}>{removed ? t("device.removedShort") : t(`state.${device.state}`)}</span>
          {detail && <span className="muted">{detail}</span>}
        </p>
      </div>
      <ControlCards ctx={ctx} device={device} only="head" />
    </header>
  );
}

function DeviceBody({ ctx, device }: { ctx: ViewContext; device: DeviceView }) {
  const t = useT();
  const { refresh } = ctx.app;
  const action = useCardAction(device.display_name, device.info.device_id);
  const { go } = ctx;
  const onRemoved = useCallback(async () => {
    await refresh();
    go({ page: "welcome" });
  }, [refresh, go]);
  const cards = { device, action };
  return (
    <div className="dev-page">
      <DeviceHead ctx={ctx} device={device} />

      <SectionTitle>{t("section.send")}</SectionTitle>
      <div className="dev-grid">
        {removedUs(device) ? (
          <div className="dev-offline span2 dev-removed" role="note">
            <span>{t("device.removedUs", { name: device.display_name })}</span>
            <button type="button" className="btn sm" onClick={ctx.openPair}>
              {t("device.pairAgain")}
            </button>
          </div>
        ) : (
          device.state !== "CONNECTED" && (
            <p className="dev-offline span2" role="note">
              {t("device.offline")}
            </p>
          )
        )}
        <SendFilesCard {...cards} sendFiles={ctx.app.sendFiles} />
        <ControlCards ctx={ctx} device={device} only="cards" />
        <ClipboardCard {...cards} />
        <LinkCard {...cards} />
        <ContinueCard {...cards} />
        <ToDropCard {...cards} />
      </div>

      <SectionTitle>{t("section.files")}</SectionTitle>
      <div className="dev-grid">
        <FileCards ctx={ctx} device={device} />
      </div>

      <SectionTitle>{t("section.security")}</SectionTitle>
      <div className="dev-grid">
        <PermissionsCard {...cards} onChanged={refresh} />
        <SecurityCard {...cards} onChanged={refresh} onRemoved={onRemoved} />
      </div>
    </div>
  );
}
