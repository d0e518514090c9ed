import { useState } from "react";
import type { DeviceLocation, DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import type { FindAlert as FindAlertData } from "../../types";
import {
  cleanRemote,
  Details,
  FailureText,
  Icon,
  Modal,
  Spinner,
  formatAge,
  isMobile,
  mapPageUrl,
  useBusy,
  useConfirm,
  type ToastFn,
} from "../../ui";
import type { ControlCalls } from "./calls";
import { Words } from "./words";

type Toast = ToastFn;

export const MAX_FIND_MESSAGE = 200;

// The message as sent: trimmed, cut to what the device shows, nothing when
// only blanks were typed.
export function findMessage(text: string): string | null {
  const trimmed = text.trim().slice(0, MAX_FIND_MESSAGE).trim();
  return trimmed === "" ? null : trimmed;
}

export function DeviceHeadActions({
  dev,
  toast,
  calls,
}: {
  dev: DeviceView;
  toast: Toast;
  calls: Pick<ControlCalls, "lock" | "find" | "openPage">;
}) {
  const t = useT();
  const [finding, setFinding] = useState(false);
  const [confirmElement, ask] = useConfirm();
  const { busy, run } = useBusy(toast, { device: dev.display_name, feature: "lock_screen" });
  const online = dev.state === "CONNECTED";
  const offlineNote = online ? undefined : t("device.offline");
  const name = dev.display_name;

  const lock = async () => {
    const yes = await ask({
      title: <Words>{t("lock.confirmTitle", { name })}</Words>,
      body: <Words>{t("lock.confirmBody")}</Words>,
      confirm: t("lock.confirm"),
      danger: true,
      icon: "lock",
    });
    if (!yes) return;
    const result = await run("lock", () => calls.lock(dev.info.device_id));
    if (!result) return;
    if (result.locked) toast(t("lock.done", { name }));
    else toast(t("lock.notLocked", { name }), true, result.note ? cleanRemote(result.note) : null);
  };

  return (
    <div className="head-actions">
      <button type="button" className="btn" disabled={!online} title={offlineNote} onClick={() => setFinding(true)}>
        <Icon name="search" size={16} />
        <span>{t("find.action")}</span>
      </button>
      {!isMobile(dev.info) && (
        <button
          type="button"
          className="btn"
          disabled={!online || busy === "lock"}
          title={offlineNote}
          aria-busy={busy === "lock"}
          onClick={() => void lock()}
        >
          {busy === "lock" ? <span className="spinner" aria-hidden="true" /> : <Icon name="lock" size={16} />}
          <span>{t("lock.action")}</span>
        </button>
      )}
      {finding && <FindDialog dev={dev} toast={toast} calls={calls} onClose={() => setFinding(false)} />}
      {confirmElement}
    </div>
  );
}

export function FindDialog({
  dev,
  calls,
  onClose,
}: {
  dev: DeviceView;
  calls: Pick<ControlCalls, "find" | "openPage">;
  onClose: () => void;
  toast: Toast;
}) {
  const t = useT();
  const name = dev.display_name;
  const [ring, setRing] = useState(true);
  const [locate, setLocate] = useState(() => isMobile(dev.info));
  const [message, setMessage] = useState("");
  const [result, setResult] = useState<DeviceLocation | null>(null);
  // A failure is said in the dialog that asked.
  const { busy, run, failure } = useBusy(null, { device: name, feature: "find_device" });
  const running = busy === "find";

  const find = async () => {
    setResult(null);
    const found = await run("find", async () =>
      calls.find(dev.info.device_id, { ring, locate, message: findMessage(message) }),
    );
    if (found) setResult(found);
  };

  const openMap = (lat: number, lon: number) => {
    void calls.openPage(mapPageUrl(lat, lon)).catch(() => {});
  };

  const where = result?.location ?? null;
  return (
    <Modal
      title={<Words>{t("find.title", { name })}</Words>}
      lead={<Words>{t("find.lead")}</Words>}
      icon="search"
      onClose={onClose}
    >
      <div className="stack find-form">
        <label className="check">
          <input type="checkbox" checked={ring} onChange={(e) => setRing(e.target.checked)} />
          <span>
            <span className="check-label">{t("find.ring")}</span>
            <span className="muted">{t("find.ringHint")}</span>
          </span>
        </label>
        <label className="check">
          <input type="checkbox" checked={locate} onChange={(e) => setLocate(e.target.checked)} />
          <span>
            <span className="check-label">{t("find.locate")}</span>
            <span className="muted">{t("find.locateHint")}</span>
          </span>
        </label>
        <label className="field">
          <span className="field-label">{t("find.message")}</span>
          <input
            className="input"
            value={message}
            maxLength={MAX_FIND_MESSAGE}
            placeholder={t("find.messageHint")}
            onChange={(e) => setMessage(e.target.value.slice(0, MAX_FIND_MESSAGE))}
          />
        </label>
      </div>

      <div className="modal-actions">
        <button
          type="button"
          className="btn primary"
          data-autofocus
          disabled={(!ring && !locate) || running}
          onClick={() => void find()}
        >
          {running ? (
            <Spinner label={t("find.contacting", { name })} />
          ) : (
            <>
              <Icon name="search" size={16} />
              <span>{t("find.go")}</span>
            </>
          )}
        </button>
      </div>
      {/* What came back, under the button, so that the button stays where it was clicked. */}
      <div className="find-result" aria-live="polite">
        {result &&
          ring &&
          (result.rang ? (
            <p className="find-line ok">
              <Icon name="check" size={18} />
              {t("find.rang", { name })}
            </p>
          ) : (
            <p className="find-line warn">
              <Icon name="alert" size={18} />
              {t("find.notRang")}
            </p>
          ))}
        {where && (
          <div className="card find-location">
            <Icon name="pin" />
            <div className="find-location-text">
              <strong>{`${where.lat.toFixed(5)}, ${where.lon.toFixed(5)}`}</strong>
              <span className="muted">
                {`${t("find.accuracy", { m: Math.round(where.accuracy_m) })} · ${formatAge(t, where.at)}`}
              </span>
            </div>
            <button type="button" className="btn sm" onClick={() => openMap(where.lat, where.lon)}>
              <Icon name="external" size={14} />
              <span>{t("find.map")}</span>
            </button>
          </div>
        )}
        {result && locate && !where && (
          <p className="find-line warn">
            <Icon name="alert" size={18} />
            {t("find.noLocation")}
          </p>
        )}
        {result?.note && <Details text={cleanRemote(result.note)} />}
      </div>
      {failure && (
        <div className="find-failure" role="alert">
          <FailureText said={failure} />
        </div>
      )}
    </Modal>
  );
}

export function FindAlert({ alert, name, onClose }: { alert: FindAlertData; name: string; onClose: () => void }) {
  const t = useT();
  return (
    <Modal
      alert
      tone="warn"
      icon={alert.ring ? "volume" : "search"}
      title={<Words>{t("findAlert.title", { name })}</Words>}
      lead={<Words>{t(alert.ring ? "findAlert.ringing" : "findAlert.body")}</Words>}
      onClose={onClose}
    >
      {alert.message && <blockquote className="find-quote">{cleanRemote(alert.message)}</blockquote>}
      {alert.locate && <p className="muted">{t("findAlert.locate")}</p>}
      <div className="modal-actions">
        <button type="button" className="btn primary" data-autofocus onClick={onClose}>
          {t("findAlert.ok")}
        </button>
      </div>
    </Modal>
  );
}
