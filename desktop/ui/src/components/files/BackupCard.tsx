import { useState } from "react";
import type { BackupResult, DesktopInfo, DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import { baseName, formatAge, formatSize, Icon, Spinner, useBusy, useFail } from "../../ui";
import type { BackupSeen } from "../../types";
import { FileCard, isConnected, pickFolder, ProgressBar, reveal, type FileCalls, type ToastFn } from "./FileCard";

export interface BackupProgress {
  done: number;
  total: number;
}

// The share of a running backup the bar shows: a small constant while the
// device is still comparing (no total yet), never more than all of it.
export const backupShare = (p: BackupProgress | undefined): number =>
  p && p.total > 0 ? Math.min(1, Math.max(0, p.done / p.total)) : 0.08;

// What a computer last backed up to this PC, and backing up a folder of this
// PC to it.
export function BackupCard({
  dev,
  info,
  seen,
  progress,
  report = null,
  toast,
  onStart,
  calls,
}: {
  dev: DeviceView;
  info: DesktopInfo | null;
  seen?: BackupSeen;
  progress?: BackupProgress;
  // The last backup's report, gone while a new one runs.
  report?: BackupResult | null;
  toast: ToastFn;
  // Forgets the progress of an earlier run, so a new one does not start full.
  onStart?: () => void;
  calls: FileCalls;
}) {
  const t = useT();
  const { busy, run, failure } = useBusy(null, { device: dev.display_name, feature: "photo_backup" });
  const fail = useFail(toast);
  const [chosen, setChosen] = useState<string | null>(null);
  const name = dev.display_name;
  const folder = seen?.folder || info?.backup_dir || "";

  const choose = async () => {
    const source = await pickFolder(calls, fail);
    if (!source) return;
    setChosen(source);
    onStart?.();
    await run("backup", () => calls.backup(dev.info.device_id, source));
  };

  return (
    <FileCard
      icon="image"
      title={t("backup.title")}
      hint={t("backup.hint", { name })}
      className="backup-card"
      failure={failure}
    >
      <div className="stack">
        <div className="file-part">
          <h4>{t("backup.incoming", { name })}</h4>
          {seen ? (
            <>
              <div className="file-pills">
                <span className="file-pill ok">{t("backup.saved", { n: seen.saved })}</span>
                <span className="file-pill">{t("backup.skipped", { n: seen.skipped })}</span>
              </div>
              <p className="muted">{`${formatSize(seen.bytes)} · ${formatAge(t, seen.at)}`}</p>
            </>
          ) : (
            <p className="muted">{t("backup.none", { name })}</p>
          )}
          {folder && (
            <div className="file-folder">
              <Icon name="folder" size={16} />
              <span className="file-path" title={folder}>
                {folder}
              </span>
              <button type="button" className="btn sm" onClick={() => void reveal(calls, folder, fail)}>
                {t("backup.open")}
              </button>
            </div>
          )}
        </div>
        <div className="file-part">
          <h4>{t("backup.outgoing", { name })}</h4>
          {busy === "backup" ? (
            <div className="backup-progress">
              <div className="row">
                <span className="file-path" title={chosen ?? ""}>
                  {baseName(chosen ?? "")}
                </span>
                <span className="muted">
                  {progress && progress.total > 0 ? (
                    `${progress.done} / ${progress.total}`
                  ) : (
                    <Spinner label={t("backup.comparing")} />
                  )}
                </span>
              </div>
              <ProgressBar share={backupShare(progress)} label={t("backup.outgoing", { name })} />
            </div>
          ) : (
            <div>
              <button
                type="button"
                className="btn"
                disabled={!isConnected(dev) || busy !== null}
                onClick={() => void choose()}
              >
                <Icon name="upload" size={16} />
                {t("backup.choose")}
              </button>
            </div>
          )}
          {report && (
            <p className="file-report" role="status">
              {t("backup.report", { saved: report.saved, size: formatSize(report.bytes), skipped: report.skipped })}
            </p>
          )}
        </div>
      </div>
    </FileCard>
  );
}
