import { Fragment } from "react";
import type { DeviceCardProps, ViewContext } from "../../state/view-context";
import { useI18n } from "../../i18n/i18n";
import { isMobile, PageTitle } from "../../ui";
import { BackupCard } from "./BackupCard";
import { CameraCard } from "./CameraCard";
import { CertMoveCard } from "./CertMoveCard";
import { FolderListCard } from "./FolderListCard";
import { RemoteFilesCard } from "./RemoteFilesCard";
import { SyncCard } from "./SyncCard";
import "./files.css";

export { BackupCard, backupShare } from "./BackupCard";
export { CameraCard, WebcamPanel } from "./CameraCard";
export { CertMoveCard, certDate, chooseCert } from "./CertMoveCard";
export { DocumentPreview, isPreviewable, useDocumentPreview } from "./DocumentPreview";
export { FolderListCard, SharedFoldersCard, folderName, freeName } from "./FolderListCard";
export { RemoteFilesCard } from "./RemoteFilesCard";
export { SyncCard } from "./SyncCard";

// The device page's files and backup cards: browsing for computers; backup,
// sync and certificates for every device (photo backups come from phones
// above all, so their page is where the last one shows); the camera for
// phones and tablets. Keyed by the device, so that nothing of one device's cards
// (a listing, a report, a camera session) carries over to another's.
export function FileCards({ ctx, device }: DeviceCardProps) {
  const id = device.info.device_id;
  const toast = ctx.app.toast;
  const computer = !isMobile(device.info);
  const clearProgress = () =>
    ctx.app.setBackupProgress((all) => {
      const { [id]: _gone, ...rest } = all;
      return rest;
    });
  return (
    <div className="file-cards">
      <Fragment key={id}>
        {computer && <RemoteFilesCard dev={device} toast={toast} />}
        <BackupCard
          dev={device}
          info={ctx.desktop}
          seen={ctx.app.backups[id]}
          progress={ctx.app.backupProgress[id]}
          toast={toast}
          onStart={clearProgress}
        />
        <SyncCard dev={device} toast={toast} onSettings={() => ctx.go({ page: "sync" })} />
        <CertMoveCard dev={device} toast={toast} />
        {!computer && <CameraCard dev={device} toast={toast} />}
      </Fragment>
    </div>
  );
}

// The folder sync page: the folders kept in step with other devices.
export function SyncPage({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  return (
    <>
      <PageTitle sub={t("sync.pageSub")}>{t("sync.title")}</PageTitle>
      <FolderListCard kind="sync" toast={ctx.app.toast} />
    </>
  );
}
