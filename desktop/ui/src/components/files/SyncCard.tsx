import type { DeviceView, SharedFolder, SyncStats } from "../../types";
import { useT } from "../../i18n/i18n";
import { EmptyState, formatSize, Icon, Spinner, useBusy } from "../../ui";
import { FileCard, isConnected, type FileCalls, type ToastFn } from "./FileCard";

// Syncing one registered folder with a device now. The folders are the
// ones kept in sync, null while they are read.
export function SyncCard({
  dev,
  folders,
  reports = {},
  onSettings,
  calls,
}: {
  dev: DeviceView;
  folders: SharedFolder[] | null;
  // Each folder's last sync with this device.
  reports?: Record<string, SyncStats>;
  toast: ToastFn;
  onSettings: () => void;
  calls: FileCalls;
}) {
  const t = useT();
  const { busy, run, failure } = useBusy(null, { device: dev.display_name, feature: "folder_sync" });

  const syncNow = (folder: string) => run(folder, () => calls.syncNow(dev.info.device_id, folder));

  return (
    <FileCard
      icon="sync"
      title={t("sync.title")}
      hint={t("sync.cardHint", { name: dev.display_name })}
      className="sync-card"
      failure={failure}
    >
      {folders === null ? (
        <Spinner label={t("ui.loading")} />
      ) : folders.length === 0 ? (
        <EmptyState icon="sync" title={t("sync.none")} body={t("sync.noneBody")}>
          <button type="button" className="btn" onClick={onSettings}>
            {t("sync.setup")}
          </button>
        </EmptyState>
      ) : (
        <ul className="file-rows">
          {folders.map((f) => (
            <li key={f.name} className="file-row">
              <div className="file-row-main">
                <span className="file-row-name">{f.name}</span>
                <span className="muted file-path" title={f.path}>
                  {f.path}
                </span>
                {reports[f.name] && <SyncReport stats={reports[f.name]} />}
              </div>
              <button
                type="button"
                className="btn sm"
                disabled={busy !== null || !isConnected(dev)}
                onClick={() => void syncNow(f.name)}
              >
                {busy === f.name ? <Spinner /> : <Icon name="sync" size={16} />}
                {t("sync.now")}
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="muted file-note">{t("sync.versions")}</p>
    </FileCard>
  );
}

function SyncReport({ stats }: { stats: SyncStats }) {
  const t = useT();
  const conflicts = Array.isArray(stats.conflicts) ? stats.conflicts : [];
  return (
    <span className="sync-report">
      <span>{`↑ ${stats.sent}`}</span>
      <span>{`↓ ${stats.received}`}</span>
      {stats.deleted > 0 && <span>{t("sync.deleted", { n: stats.deleted })}</span>}
      {conflicts.length > 0 && (
        <span className="sync-conflicts" title={conflicts.join("\n")}>
          {t("sync.conflicts", { n: conflicts.length })}
        </span>
      )}
      <span>{formatSize(stats.bytes)}</span>
    </span>
  );
}
