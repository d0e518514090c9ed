import { Fragment } from "react";
import type { BackupSeen, DesktopInfo, DeviceView, SharedFolder } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { isMobile, PageTitle } from "../../ui";
import { BackupCard, type BackupProgress } from "./BackupCard";
import { CameraCard } from "./CameraCard";
import { CertMoveCard } from "./CertMoveCard";
import type { CardsData, FileCalls, ToastFn } from "./FileCard";
import { FolderListCard } from "./FolderListCard";
import { RemoteFilesCard } from "./RemoteFilesCard";
import { SyncCard } from "./SyncCard";
import "./files.css";

export { BackupCard, backupShare } from "./BackupCard";
export { CameraCard, WebcamPanel } from "./CameraCard";
export { CertMoveCard, certDate, chooseCert } from "./CertMoveCard";
export { DocumentPreview, isPreviewable } from "./DocumentPreview";
export type { CameraShown, CardsData, FileCalls, ToastFn } from "./FileCard";
export type { Loaded as PreviewLoaded } from "./DocumentPreview";
export { FolderListCard, folderName, freeName } from "./FolderListCard";
export { RemoteFilesCard } from "./RemoteFilesCard";
export { SyncCard } from "./SyncCard";

// The device page's files and backup cards: browsing for computers; backup,
// sync and certificates for every device (photo backups come from phones
// above all, so their page is where the last one shows); the camera for
// phones and tablets. Keyed by the device, so that nothing of one device's cards
// (a listing, a report, a camera session) carries over to another's.
export function FileCards({
  device,
  desktop,
  seen,
  progress,
  syncFolders,
  files,
  toast,
  calls,
  onBackupStart,
  onSyncSettings,
}: {
  device: DeviceView;
  desktop: DesktopInfo | null;
  seen?: BackupSeen;
  progress?: BackupProgress;
  syncFolders: SharedFolder[] | null;
  // What the device's cards were answered.
  files: CardsData;
  toast: ToastFn;
  calls: FileCalls;
  // Forgets the device's progress of an earlier backup.
  onBackupStart: () => void;
  onSyncSettings: () => void;
}) {
  const id = device.info.device_id;
  const computer = !isMobile(device.info);
  return (
    <div className="file-cards">
      <Fragment key={id}>
        {computer && <RemoteFilesCard dev={device} listed={files.shown} toast={toast} calls={calls} />}
        <BackupCard
          dev={device}
          info={desktop}
          seen={seen}
          progress={progress}
          report={files.backup}
          toast={toast}
          onStart={onBackupStart}
          calls={calls}
        />
        <SyncCard
          dev={device}
          folders={syncFolders}
          reports={files.synced}
          toast={toast}
          onSettings={onSyncSettings}
          calls={calls}
        />
        <CertMoveCard dev={device} certs={files.certs} result={files.sent} toast={toast} calls={calls} />
        {!computer && <CameraCard dev={device} camera={files.camera} toast={toast} calls={calls} />}
      </Fragment>
    </div>
  );
}

// The folder sync page: the folders kept in step with other devices.
export function SyncPage({
  folders,
  toast,
  calls,
}: {
  folders: SharedFolder[] | null;
  toast: ToastFn;
  calls: FileCalls;
}) {
  const { t } = useI18n();
  return (
    <>
      <PageTitle sub={t("sync.pageSub")}>{t("sync.title")}</PageTitle>
      <FolderListCard kind="sync" folders={folders} toast={toast} calls={calls} />
    </>
  );
}
