import type {
  BackupResult,
  BrowseEntry,
  CameraFrame,
  CertInstallResult,
  LocalCert,
  PreviewContent,
  SessionEnded,
  SharedFolder,
  SyncStats,
} from "../../types";
import type { Client } from "../../client";
import type { Action, Dispatch, StoreState, Thunk } from "../kit";

// Files between devices: the folders this PC shares and keeps in sync (a
// slice: the settings page, the sync page and a device's sync card read
// them), browsing and fetching a device's shared files, a sync or a backup
// now, certificates to move, a phone's camera, previews and folders here.

export type FolderKind = "share" | "sync";
type FilesSlice = StoreState["files"];
const SLOT = { share: "shared", sync: "sync" } as const;

export const initialFiles = (): FilesSlice => ({ shared: null, sync: null });

interface FoldersAction extends Action {
  type: "files/folders";
  kind: FolderKind;
  list: SharedFolder[] | null;
}
export const setFolders = (kind: FolderKind, list: SharedFolder[] | null): Action =>
  ({ type: "files/folders", kind, list }) as FoldersAction;

export function reducer(s: StoreState, a: Action): StoreState {
  if (a.type !== "files/folders") return s;
  const { kind, list } = a as FoldersAction;
  return { ...s, files: { ...s.files, [SLOT[kind]]: list } };
}

export const selectFolders = (kind: FolderKind) => (s: StoreState) => s.files[SLOT[kind]];
export const selectSharedFolders = selectFolders("share");
export const selectSyncFolders = selectFolders("sync");

// A folder list read afresh (shown as loading meanwhile); a failure reads
// as no folders.
export const loadFolders =
  (kind: FolderKind): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    dispatch(setFolders(kind, null));
    let list: SharedFolder[] = [];
    try {
      const client = await deps.node();
      const got = await (kind === "share" ? client.sharedFolders() : client.syncFolders());
      list = Array.isArray(got) ? got : [];
    } catch {
      list = [];
    }
    dispatch(setFolders(kind, list));
  };

// A changed list stored; the node's answer (what it kept) is shown. A
// failure is the caller's to tell.
export const saveFolders =
  (kind: FolderKind, list: SharedFolder[]): Thunk<Promise<void>> =>
  async (dispatch, _g, deps) => {
    const client = await deps.node();
    const stored = await (kind === "share" ? client.setSharedFolders(list) : client.setSyncFolders(list));
    dispatch(setFolders(kind, Array.isArray(stored) ? stored : list));
  };

// One call of the node's client, as a thunk: tests hand the store their client.
const call =
  <R>(work: (client: Client) => Promise<R>): Thunk<Promise<R>> =>
  async (_d, _g, deps) =>
    work(await deps.node());

export const browse = (device: string, path: string[]) => call<BrowseEntry[]>((c) => c.browse(device, path));
export const fetchShared = (device: string, path: string[]) => call<string>((c) => c.fetchShared(device, path));
export const syncNow = (device: string, folder: string) => call<SyncStats>((c) => c.syncNow(device, folder));
export const backup = (device: string, folder: string) => call<BackupResult>((c) => c.backup(device, folder));
export const localCerts = () => call<LocalCert[]>((c) => c.localCerts());
export const sendCert = (device: string, cert: string) => call<CertInstallResult>((c) => c.sendCert(device, cert));
export const cameraStart = (device: string) => call<string>((c) => c.cameraStart(device));
export const cameraStop = (session: string) => call<void>((c) => c.cameraStop(session));
export const cameraWebcamUrl = (session: string) => call<string>((c) => c.cameraWebcamUrl(session));
export const onCameraFrame = (handler: (f: CameraFrame) => void) => call((c) => c.onCameraFrame(handler));
export const onSessionEnded = (handler: (e: SessionEnded) => void) => call((c) => c.onSessionEnded(handler));
export const documentPreview = (path: string) => call<PreviewContent>((c) => c.documentPreview(path));
export const pickFolder = () => call<string | null>((c) => c.pickFolder());
export const revealPath = (path: string) => call<unknown>((c) => c.revealPath(path));

// The calls the file cards make, bound to a store.
export const fileCalls = (dispatch: Dispatch) => ({
  browse: (device: string, path: string[]) => dispatch(browse(device, path)),
  fetchShared: (device: string, path: string[]) => dispatch(fetchShared(device, path)),
  syncNow: (device: string, folder: string) => dispatch(syncNow(device, folder)),
  backup: (device: string, folder: string) => dispatch(backup(device, folder)),
  localCerts: () => dispatch(localCerts()),
  sendCert: (device: string, cert: string) => dispatch(sendCert(device, cert)),
  cameraStart: (device: string) => dispatch(cameraStart(device)),
  cameraStop: (session: string) => dispatch(cameraStop(session)),
  cameraWebcamUrl: (session: string) => dispatch(cameraWebcamUrl(session)),
  onCameraFrame: (handler: (f: CameraFrame) => void) => dispatch(onCameraFrame(handler)),
  onSessionEnded: (handler: (e: SessionEnded) => void) => dispatch(onSessionEnded(handler)),
  documentPreview: (path: string) => dispatch(documentPreview(path)),
  pickFolder: () => dispatch(pickFolder()),
  revealPath: (path: string) => dispatch(revealPath(path)),
  saveFolders: (kind: FolderKind, list: SharedFolder[]) => dispatch(saveFolders(kind, list)),
});
