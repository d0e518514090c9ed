import { useState } from "react";
import type { NodeState, PresenceLock } from "../../types";
import { useI18n } from "../../i18n/i18n";
import type { TFunc } from "../../i18n/translate";
import { shortId, Switch, useBusy } from "../../ui";
import { CardHead } from "./CardHead";

export const GRACE_CHOICES = [30, 60, 120, 300, 600] as const;
const DEFAULT_GRACE = 60;

export const graceText = (t: TFunc, secs: number): string =>
  secs < 60 ? t("walk.sec", { n: secs }) : t("walk.min", { n: Math.round(secs / 60) });

// Devices that can hold the lock: not blocked, phones first, else in the
// order the node lists them.
export function lockChoices(state: NodeState) {
  const open = state.devices.filter((d) => !d.blocked);
  return [...open.filter((d) => d.info.device_type === "phone"), ...open.filter((d) => d.info.device_type !== "phone")];
}

export function WalkAwayLockCard({
  state,
  lock,
  onApply,
  toast,
}: {
  state: NodeState;
  // undefined: not read yet; null: off.
  lock: PresenceLock | null | undefined;
  // Turns the lock on for a device and grace, or off with nulls; answers
  // the lock as it now stands.
  onApply: (device: string | null, graceSecs: number | null) => Promise<PresenceLock | null>;
  toast: (text: string, error?: boolean) => void;
}) {
  const { t } = useI18n();
  const [device, setDevice] = useState<string | null>(null);
  const [grace, setGrace] = useState<number>(DEFAULT_GRACE);
  const { busy, run } = useBusy(toast);

  // The fields start from the lock as first read, in the same render that
  // first shows it.
  const [seeded, setSeeded] = useState(false);
  if (!seeded && lock !== undefined) {
    setSeeded(true);
    if (lock) {
      setDevice(lock.device);
      setGrace(lock.grace_secs);
    }
  }

  const choices = lockChoices(state);
  const chosen = device ?? choices[0]?.info.device_id ?? null;

  const apply = async (nextDevice: string | null, nextGrace: number | null) => {
    const reply = await run("lock", () => onApply(nextDevice, nextGrace));
    if (reply === undefined) return;
    toast(reply ? t("walk.on") : t("walk.off"));
  };

  const nameOf = (id: string) => state.devices.find((d) => d.info.device_id === id)?.display_name ?? shortId(id);
  const changed = lock && (chosen !== lock.device || grace !== lock.grace_secs);

  return (
    <section className="card stack" aria-labelledby="walk-title">
      <div className="row">
        <CardHead id="walk-title" title={t("walk.title")} hint={t("walk.hint")} />
        <Switch
          on={Boolean(lock)}
          label={t("walk.title")}
          disabled={lock === undefined || busy !== null || chosen === null}
          onChange={(on) => void (on ? apply(chosen, grace) : apply(null, null))}
        />
      </div>
      {choices.length === 0 ? (
        <p className="muted">{t("walk.noDevices")}</p>
      ) : (
        <>
          <label className="field">
            <span className="field-label">{t("walk.device")}</span>
            <select className="select" value={chosen ?? ""} onChange={(e) => setDevice(e.target.value)}>
              {/* A lock's device that is no longer offered still shows as chosen. */}
              {chosen !== null && !choices.some((d) => d.info.device_id === chosen) && (
                <option value={chosen}>{nameOf(chosen)}</option>
              )}
              {choices.map((d) => (
                <option key={d.info.device_id} value={d.info.device_id}>
                  {d.display_name}
                </option>
              ))}
            </select>
          </label>
          <div className="field">
            <span className="field-label" id="walk-after">
              {t("walk.after")}
            </span>
            <div className="segmented" role="radiogroup" aria-labelledby="walk-after">
              {GRACE_CHOICES.map((secs) => (
                <button
                  key={secs}
                  type="button"
                  role="radio"
                  aria-checked={grace === secs}
                  className={grace === secs ? "seg on" : "seg"}
                  onClick={() => setGrace(secs)}
                >
                  {graceText(t, secs)}
                </button>
              ))}
            </div>
          </div>
          {lock && (
            <div className="row wrap">
              <p className="status-line" role="status">
                {t("walk.active", { name: nameOf(lock.device), t: graceText(t, lock.grace_secs) })}
              </p>
              {changed && (
                <button
                  type="button"
                  className="btn primary"
                  disabled={busy !== null}
                  onClick={() => void apply(chosen, grace)}
                >
                  {t("settings.save")}
                </button>
              )}
            </div>
          )}
        </>
      )}
    </section>
  );
}
