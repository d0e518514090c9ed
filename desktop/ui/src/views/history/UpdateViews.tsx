import { useState } from "react";
import type { ViewContext } from "../../state/view-context";
import type { UpdateStatus } from "../../types";
import { updates, useUpdateStatus } from "../../state/updates";
import { useI18n } from "../../i18n/i18n";
import { Icon, type FailFn } from "../../ui";

const isReady = (s: UpdateStatus) => s.phase === "ready" || s.phase === "installing";
const isDownload = (s: UpdateStatus) => s.mode === "notify" && s.phase === "available";

async function install(fail: FailFn) {
  try {
    await updates.install();
  } catch (e) {
    fail(e);
  }
}

async function openDownload(fail: FailFn, lang: string) {
  try {
    await updates.openDownload(lang);
  } catch (e) {
    fail(e);
  }
}

export function UpdateNotice({ ctx }: { ctx: ViewContext }) {
  const { t, lang } = useI18n();
  const [status] = useUpdateStatus();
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
          <button
            type="button"
            className="btn primary"
            disabled={installing}
            onClick={() => void install(ctx.app.fail)}
          >
            {t(installing ? "update.installing" : "update.restart")}
          </button>
        ) : (
          <button type="button" className="btn primary" onClick={() => void openDownload(ctx.app.fail, lang)}>
            {t("update.download")}
          </button>
        )}
      </div>
    </div>
  );
}
