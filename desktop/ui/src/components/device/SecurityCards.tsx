import { useState } from "react";
import type { Capability, DeviceView, Grant } from "../../types";
import { useT } from "../../i18n/i18n";
import { Segmented, useConfirm } from "../../ui";
import type { DeviceCalls } from "./calls";
import { DeviceCard } from "./DeviceCard";
import { BASIC_CAPS, grantOf, SENSITIVE_CAPS } from "./logic";
import type { CardAction } from "./useCardAction";

const GRANTS: Grant[] = ["allow", "ask", "deny"];
const CAPS = [...BASIC_CAPS, ...SENSITIVE_CAPS];

// What the device may do on this PC, one choice per capability. The choices
// stay clickable while a change runs: the next state read shows the last.
export function PermissionsCard({
  device,
  action,
  calls,
}: {
  device: DeviceView;
  action: CardAction;
  calls: DeviceCalls;
}) {
  const t = useT();
  const options = GRANTS.map((g) => ({ v: g, l: t(`grant.${g}`) }));
  const set = (cap: Capability, grant: Grant) =>
    void action.run(`g-${cap}`, async () => {
      await calls.setGrant(device.info.device_id, cap, grant);
    });
  const row = (cap: Capability, sensitive: boolean) => (
    <li key={cap} className="dev-grant">
      <span className="dev-grant-name">
        <span>{t(`cap.${cap}`)}</span>
        {sensitive && <span className="dev-sensitive">{t("device.sensitive")}</span>}
      </span>
      <Segmented label={t(`cap.${cap}`)} value={grantOf(device, cap)} options={options} onChange={(g) => set(cap, g)} />
    </li>
  );
  return (
    <DeviceCard
      icon="shield"
      title={t("device.permissions")}
      hint={t("device.permissionsHint")}
      span2
      failure={CAPS.map((c) => action.failure(`g-${c}`)).find((f) => f !== null) ?? null}
    >
      <ul className="dev-grants">
        {BASIC_CAPS.map((c) => row(c, false))}
        {SENSITIVE_CAPS.map((c) => row(c, true))}
      </ul>
    </DeviceCard>
  );
}

// The device's identity, its name on this PC, blocking and removal.
// `onRemoved` leaves the page of a device no longer paired.
export function SecurityCard({
  device,
  action,
  calls,
  onRemoved,
}: {
  device: DeviceView;
  action: CardAction;
  calls: DeviceCalls;
  onRemoved: () => void;
}) {
  const t = useT();
  const [name, setName] = useState(device.display_name);
  const [confirm, ask] = useConfirm();
  const id = device.info.device_id;
  // The back end cleans device names; the page sends what was typed.
  const canRename = name.trim() !== "" && name !== device.display_name && !action.busy("rename");
  const rename = () =>
    void action.run("rename", async () => {
      await calls.rename(id, name);
    });
  const flipBlocked = () =>
    void action.run("block", async () => {
      await calls.setBlocked(id, !device.blocked);
    });
  const remove = async () => {
    const yes = await ask({
      title: t("device.remove"),
      body: t("device.removeConfirm", { name: device.display_name }),
      confirm: t("device.remove"),
      danger: true,
    });
    if (!yes) return;
    await action.run("remove", async () => {
      await calls.revoke(id);
      onRemoved();
    });
  };
  return (
    <DeviceCard
      icon="key"
      title={t("device.security")}
      span2
      failure={action.failure("rename") ?? action.failure("block") ?? action.failure("remove")}
    >
      <dl className="dev-facts">
        <dt>{t("settings.identity")}</dt>
        <dd className="code">{id}</dd>
        <dt>{t("device.fingerprint")}</dt>
        <dd className="code">{device.fingerprint}</dd>
        <dt>{t("device.platform")}</dt>
        <dd>{`${device.info.platform} · ${device.info.device_type}`}</dd>
      </dl>
      <div className="dev-inline">
        <input
          className="dev-input"
          value={name}
          aria-label={t("device.rename")}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && canRename && rename()}
        />
        <button type="button" className="btn" disabled={!canRename} onClick={rename}>
          {t("device.rename")}
        </button>
      </div>
      <div className="dev-actions start">
        <button type="button" className="btn" disabled={action.busy("block")} onClick={flipBlocked}>
          {device.blocked ? t("device.unblock") : t("device.block")}
        </button>
        <button type="button" className="btn danger" disabled={action.busy("remove")} onClick={() => void remove()}>
          {t("device.remove")}
        </button>
      </div>
      {confirm}
    </DeviceCard>
  );
}
