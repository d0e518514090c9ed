import { useId, type ReactNode } from "react";
import type {
  BackupResult,
  BrowseEntry,
  CertInstallResult,
  DeviceView,
  LocalCert,
  PreviewContent,
  SharedFolder,
  SyncStats,
} from "../../types";
import { FailureText, Icon, type FailFn, type IconName, type Said, type ToastFn } from "../../ui";

export type { ToastFn };

// What the cards of this area ask of the node; their containers bind it.
export interface FileCalls {
  browse(device: string, path: string[]): Promise<BrowseEntry[]>;
  fetchShared(device: string, path: string[]): Promise<string>;
  syncNow(device: string, folder: string): Promise<SyncStats>;
  backup(device: string, folder: string): Promise<BackupResult>;
  localCerts(device: string): Promise<LocalCert[]>;
  sendCert(device: string, cert: string): Promise<CertInstallResult>;
  startCamera(device: string, name: string): Promise<void>;
  stopCamera(device: string): void;
  webcamUrl(device: string, session: string): Promise<string>;
  documentPreview(path: string): Promise<PreviewContent>;
  pickFolder(): Promise<string | null>;
  revealPath(path: string): Promise<unknown>;
  saveFolders(kind: "share" | "sync", list: SharedFolder[]): Promise<void>;
}

// What a device's cards were answered, kept by their container: the folder
// browsed, each folder's last sync, the last backup, the certificates found
// and the last one sent.
export interface CardsData {
  shown?: { path: string[]; entries: BrowseEntry[] };
  synced?: Record<string, SyncStats>;
  backup?: BackupResult | null;
  certs?: LocalCert[] | null;
  sent?: CertInstallResult | null;
  camera?: CameraShown;
}

// A phone's camera as its card shows it: the session once asked for, the
// last picture, whether the first is still awaited, why the pictures
// stopped or never came, and the webcam address of the session.
export interface CameraShown {
  session: string | null;
  picture: string | null;
  waiting: boolean;
  failure: Said | null;
  webcam?: { session: string; url: string } | null;
}

export const isConnected = (dev: DeviceView): boolean => dev.state === "CONNECTED";

// The frame every card of this area shares: an icon, a heading, an optional
// hint and the content; a failure of its action is said at its foot.
export function FileCard({
  icon,
  title,
  hint,
  className,
  failure,
  children,
}: {
  icon: IconName;
  title: ReactNode;
  hint?: ReactNode;
  className?: string;
  failure?: Said | null;
  children?: ReactNode;
}) {
  const headingId = useId();
  return (
    <section className={className ? `card file-card ${className}` : "card file-card"} aria-labelledby={headingId}>
      <header className="file-card-head">
        <span className="file-card-icon">
          <Icon name={icon} size={20} />
        </span>
        <div className="file-card-titles">
          <h3 id={headingId}>{title}</h3>
          {hint && <p className="muted">{hint}</p>}
        </div>
      </header>
      {children}
      {failure && (
        <div className="file-failure" role="alert">
          <FailureText said={failure} />
        </div>
      )}
    </section>
  );
}

// A fraction as a bar; `share` runs from 0 to 1 and is held inside it.
export function ProgressBar({ share, label }: { share: number; label: string }) {
  const pct = Math.round(Math.min(1, Math.max(0, Number.isFinite(share) ? share : 0)) * 100);
  return (
    <div
      className="file-bar"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
    >
      <span style={{ width: `${pct}%` }} />
    </div>
  );
}

// The native folder picker; a failure is told and gives no folder.
export async function pickFolder(calls: Pick<FileCalls, "pickFolder">, fail: FailFn): Promise<string | null> {
  try {
    return (await calls.pickFolder()) || null;
  } catch (e) {
    fail(e);
    return null;
  }
}

// Shows a path in the file manager; a failure is told.
export async function reveal(calls: Pick<FileCalls, "revealPath">, path: string, fail: FailFn): Promise<void> {
  try {
    await calls.revealPath(path);
  } catch (e) {
    fail(e, { file: path });
  }
}
