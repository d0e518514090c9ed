import type { ReactNode } from "react";
import type { DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import { deviceIcon, formatAge, Icon, SectionTitle, useBelowFold } from "../../ui";
import type { DeviceCalls } from "./calls";
import { PermissionsCard, SecurityCard } from "./SecurityCards";
import { ClipboardCard, ContinueCard, LinkCard, SendFilesCard, ToDropCard } from "./SendCards";
import { useCardAction } from "./useCardAction";
import "./device.css";

export interface DevicePageProps {
  device: DeviceView;
  calls: DeviceCalls;
  // Whether the window's own drop handler delivers files dropped on the page.
  shellDrops: boolean;
  // Other areas' parts of the page: the header's control actions, the
  // control cards among the send cards, the file cards.
  headActions: ReactNode;
  controlCards: ReactNode;
  fileCards: ReactNode;
  onPairAgain: () => void;
  onRemoved: () => void;
}

// The page of one paired device. Its container gives a fresh page per
// device (keyed by it), so nothing typed for one device is left in the
// fields of the next.
export function DevicePage(props: DevicePageProps) {
  const t = useT();
  const { device, calls, shellDrops, controlCards, fileCards, onPairAgain, onRemoved } = props;
  const action = useCardAction(device.display_name, device.info.device_id);
  const cards = { device, action, calls };
  const belowFold = useBelowFold();
  return (
    <div className="dev-page">
      <DeviceHead device={device} actions={props.headActions} />

      <SectionTitle>{t("section.send")}</SectionTitle>
      <div className="dev-grid">
        {removedUs(device) ? (
          <div className="dev-offline span2 dev-removed" role="note">
            <span>{t("device.removedUs", { name: device.display_name })}</span>
            <button type="button" className="btn sm" onClick={onPairAgain}>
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
        <SendFilesCard {...cards} shellDrops={shellDrops} />
        {controlCards}
        <ClipboardCard {...cards} />
        <LinkCard {...cards} />
        <ContinueCard {...cards} />
        <ToDropCard {...cards} />
      </div>

      {belowFold && (
        <>
          <SectionTitle>{t("section.files")}</SectionTitle>
          <div className="dev-grid">{fileCards}</div>

          <SectionTitle>{t("section.security")}</SectionTitle>
          <div className="dev-grid">
            <PermissionsCard {...cards} />
            <SecurityCard {...cards} onRemoved={onRemoved} />
          </div>
        </>
      )}
    </div>
  );
}

// The device no longer trusts this PC (it removed it) and is not connected.
export const removedUs = (device: DeviceView): boolean => device.removed_us === true && device.state !== "CONNECTED";

export function pillClass(device: DeviceView): string {
  if (device.state === "CONNECTED") return "dev-pill on";
  if (device.blocked || device.state === "BLOCKED") return "dev-pill blocked";
  return "dev-pill muted";
}

function DeviceHead({ device, actions }: { device: DeviceView; actions: ReactNode }) {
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
      {actions}
    </header>
  );
}
