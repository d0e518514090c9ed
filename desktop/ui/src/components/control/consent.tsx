import type { Capability, ConsentRequest, EdgeStatus } from "../../types";
import { useT } from "../../i18n/i18n";
import { runtimeKey, type TFunc } from "../../i18n/translate";
import type { ActiveUse } from "../../types";
import { cleanRemote, Icon, Modal, type IconName } from "../../ui";
import { Words } from "./words";

export type ConsentKind = "camera" | "cert" | "input" | "other";

export function consentKind(capability: string): ConsentKind {
  switch (capability) {
    case "camera":
      return "camera";
    case "cert_move":
      return "cert";
    case "remote_input":
      return "input";
    default:
      return "other";
  }
}

const KIND_ICON: Record<ConsentKind, IconName> = { camera: "camera", cert: "key", input: "mouse", other: "shield" };

// The capability's label; a capability this build has no label for shows
// its own name rather than a key.
function capLabel(t: TFunc, capability: Capability | string): string {
  const key = `cap.${capability}`;
  const label = t(runtimeKey(key));
  return label === key ? String(capability) : label;
}

export function ConsentDialog({ req, onAnswer }: { req: ConsentRequest; onAnswer: (allow: boolean) => void }) {
  const t = useT();
  const kind = consentKind(req.capability);
  const vars = { name: req.peer?.device_name ?? "", cap: capLabel(t, req.capability) };
  const detail = req.detail?.trim() ? cleanRemote(req.detail) : null;
  return (
    <Modal
      alert
      tone="warn"
      icon={KIND_ICON[kind]}
      title={<Words>{t(`consent.${kind}Title`, vars)}</Words>}
      lead={<Words>{t(`consent.${kind}Body`, vars)}</Words>}
    >
      {detail && (
        <div className="consent-detail">
          <span className="field-label">{t(kind === "cert" ? "consent.certDetail" : "consent.detail")}</span>
          <strong>{detail}</strong>
        </div>
      )}
      {kind === "cert" && (
        <p className="muted consent-note">
          <Icon name="lock" size={14} />
          {t("consent.certNote")}
        </p>
      )}
      <div className="modal-actions">
        <button type="button" className="btn" data-autofocus onClick={() => onAnswer(false)}>
          {t("confirm.deny")}
        </button>
        <button type="button" className="btn primary" onClick={() => onAnswer(true)}>
          {t(kind === "cert" ? "consent.install" : "consent.allowOnce")}
        </button>
      </div>
    </Modal>
  );
}

export function LiveBanner({
  active,
  names,
  onStop,
}: {
  active: ActiveUse[];
  names: (device: string) => string;
  onStop: (device: string, cap: ActiveUse["cap"]) => void;
}) {
  const t = useT();
  if (active.length === 0) return null;
  return (
    <div className="live-banner" aria-live="assertive">
      {active.map((a) => (
        <div key={`${a.cap}:${a.from}`} className="live-line">
          <span className="live-dot" aria-hidden="true" />
          <Icon name={a.cap === "camera" ? "camera" : "mouse"} size={18} />
          <span className="live-text">
            {t(a.cap === "camera" ? "live.camera" : "live.input", { name: names(a.from) })}
          </span>
          <button type="button" className="btn sm danger" onClick={() => onStop(a.from, a.cap)}>
            {t("live.stop")}
          </button>
        </div>
      ))}
    </div>
  );
}

export function EdgePill({
  edge,
  name,
  onStop,
}: {
  edge: EdgeStatus | null;
  name: (device: string) => string;
  onStop: () => void;
}) {
  const t = useT();
  if (!edge || !edge.device || !(edge.active || edge.starting)) return null;
  const who = name(edge.device);
  let text;
  if (edge.starting) text = <span>{t("edge.waiting", { name: who })}</span>;
  else if (edge.remote)
    text = (
      <span>
        {t("edge.remote", { name: who })} <kbd>Scroll Lock</kbd>
      </span>
    );
  else text = <span>{t("edge.ready", { side: edge.side ? t(`edge.side.${edge.side}`) : "", name: who })}</span>;
  return (
    <div className="edge-pill" role="status">
      <span className={edge.remote ? "live-dot" : "live-dot calm"} aria-hidden="true" />
      <Icon name="edge" size={16} />
      {text}
      <button type="button" className="btn sm danger" onClick={onStop}>
        {t("live.stop")}
      </button>
    </div>
  );
}
