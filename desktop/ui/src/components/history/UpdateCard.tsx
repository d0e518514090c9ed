import { useState, type ReactNode } from "react";
import type { UpdateStatus } from "../../types";
import { useI18n } from "../../i18n/i18n";
import type { TFunc } from "../../i18n/translate";
import { Details, Switch } from "../../ui";

const isReady = (s: UpdateStatus) => s.phase === "ready" || s.phase === "installing";
const isDownload = (s: UpdateStatus) => s.mode === "notify" && s.phase === "available";

// Whole percent, kept within the bar.
export const progressPercent = (progress: number): number => Math.min(100, Math.max(0, Math.round(progress * 100)));

type Dot = "neutral" | "positive" | "new" | "error";

function statusLine(t: TFunc, s: UpdateStatus): [string, Dot] {
  const version = s.version ?? "";
  switch (s.phase) {
    case "checking":
      return [t("update.checking"), "neutral"];
    case "up_to_date":
      return [t("update.upToDate"), "positive"];
    case "available":
      return [t("update.availableBody", { version }), "new"];
    case "downloading":
      return [t("update.downloading", { version }), "new"];
    case "ready":
      return [t("update.readyBody", { version }), "new"];
    case "installing":
      return [t("update.installing"), "new"];
    case "error":
      return [t("update.error"), "error"];
    default:
      return [t("update.idle"), "neutral"];
  }
}

function lastCheckedText(lang: string, unixSecs: number): string {
  const options: Intl.DateTimeFormatOptions = { dateStyle: "medium", timeStyle: "short" };
  const when = new Date(unixSecs * 1000);
  try {
    return new Intl.DateTimeFormat(lang, options).format(when);
  } catch {
    return new Intl.DateTimeFormat(undefined, options).format(when);
  }
}

// The settings page's card of this program's updates: the updater's status
// (nothing until it first speaks up) and what may be asked of it.
export function UpdateCard({
  status,
  onCheck,
  onSetAuto,
  onInstall,
  onDownload,
}: {
  status: UpdateStatus | null;
  onCheck: () => Promise<void>;
  onSetAuto: (auto: boolean) => void;
  onInstall: () => void;
  onDownload: () => void;
}) {
  const { t, lang } = useI18n();
  const [checking, setChecking] = useState(false);
  if (!status) return null;
  const [line, dot] = statusLine(t, status);
  const portable = status.mode === "notify";

  const check = async () => {
    setChecking(true);
    try {
      await onCheck();
    } finally {
      setChecking(false);
    }
  };

  let action: ReactNode;
  if (isReady(status)) {
    action = (
      <button type="button" className="btn primary" disabled={status.phase === "installing"} onClick={onInstall}>
        {t("update.restart")}
      </button>
    );
  } else if (isDownload(status)) {
    action = (
      <button type="button" className="btn primary" onClick={onDownload}>
        {t("update.download")}
      </button>
    );
  } else {
    action = (
      <button
        type="button"
        className="btn"
        disabled={checking || status.phase === "checking" || status.phase === "downloading"}
        onClick={() => void check()}
      >
        {t("update.checkNow")}
      </button>
    );
  }

  const percent = status.progress === null ? null : progressPercent(status.progress);
  return (
    <section className="card stack update-card" aria-labelledby="update-card-title">
      <div>
        <h2 className="section-title" id="update-card-title">
          {t("update.title")}
        </h2>
        <p className="muted">
          {t("update.current", { version: status.current })}
          {portable && (
            <>
              {" · "}
              {t("update.portable")}
            </>
          )}
        </p>
      </div>
      <div className="update-status">
        <span className={`update-dot ${dot}`} aria-hidden="true" />
        <div>
          <div>{line}</div>
          {status.phase === "error" && status.error && (
            <div className="update-error">
              <Details text={status.error} />
            </div>
          )}
        </div>
      </div>
      {status.phase === "downloading" && (
        <div
          className="update-bar"
          role="progressbar"
          aria-label={line}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
        >
          <span style={{ width: `${percent ?? 5}%` }} />
        </div>
      )}
      <div className="row">
        <div>
          <div>{t("update.auto")}</div>
          <p className="muted update-hint">{t(portable ? "update.autoHintPortable" : "update.autoHint")}</p>
        </div>
        <Switch on={status.auto} label={t("update.auto")} onChange={onSetAuto} />
      </div>
      <div className="row update-foot">
        <span className="muted">
          {status.last_checked !== null &&
            t("update.lastChecked", { when: lastCheckedText(lang, status.last_checked) })}
        </span>
        {action}
      </div>
    </section>
  );
}
