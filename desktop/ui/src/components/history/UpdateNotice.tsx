import { useState } from "react";
import { useT } from "../../i18n/i18n";
import type { UpdateStatus } from "../../types";
import { Icon } from "../../ui";

const isReady = (s: UpdateStatus) => s.phase === "ready" || s.phase === "installing";
const isDownload = (s: UpdateStatus) => s.mode === "notify" && s.phase === "available";

// The word, over every page, that an update is downloaded (restart to
// install it) or, where the updater only tells, out (the download page).
// Later hides that version until another comes.
export function UpdateNotice({
  status,
  onInstall,
  onDownload,
}: {
  status: UpdateStatus | null;
  onInstall: () => void;
  onDownload: () => void;
}) {
  const t = useT();
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (!status || !status.version || status.version === dismissed) return null;
  const ready = isReady(status);
  if (!ready && !isDownload(status)) return null;
  const installing = status.phase === "installing";
  return (
    <div className="update-notice" role="status">
      <span className="update-notice-icon" aria-hidden="true">
        <Icon name={ready ? "sparkle" : "download"} size={20} />
      </span>
      <div className="update-notice-text">
        <strong>{t(ready ? "update.readyTitle" : "update.availableTitle")}</strong>
        <span>{t(ready ? "update.readyBody" : "update.availableBody", { version: status.version })}</span>
      </div>
      <div className="update-notice-actions">
        <button type="button" className="btn" onClick={() => setDismissed(status.version)}>
          {t("update.later")}
        </button>
        {ready ? (
          <button type="button" className="btn primary" disabled={installing} onClick={onInstall}>
            {t(installing ? "update.installing" : "update.restart")}
          </button>
        ) : (
          <button type="button" className="btn primary" onClick={onDownload}>
            {t("update.download")}
          </button>
        )}
      </div>
    </div>
  );
}
