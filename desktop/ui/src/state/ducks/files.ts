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
import { jpegUrl, sayFailure } from "../../ui";
import type { Action, CameraView, DeviceFiles, Dispatch, Preview, StoreState, Thunk } from "../kit";

// Files between devices: the folders this PC shares and keeps in sync (a
// slice: the settings page, the sync page and a device's sync card read
// them), browsing and fetching a device's shared files, a sync or a backup
// now, certificates to move, a phone's camera, previews and folders here.

export type FolderKind = "share" | "sync";
type FilesSlice = StoreState["files"];
const SLOT = { share: "shared", sync: "sync" } as const;

export const initialFiles = (): FilesSlice => ({ shared: null, sync: null, cards: {}, preview: null });

interface FoldersAction extends Action {
  type: "files/folders";
  kind: FolderKind;
  list: SharedFolder[] | null;
}
export const setFolders = (kind: FolderKind, list: SharedFolder[] | null): Action =>
  ({ type: "files/folders", kind, list }) as FoldersAction;

// A device page's cards open (an empty record) or gone (forgotten: the next
// visit starts afresh, and a reply that comes after is dropped).
interface CardsAction extends Action {
  type: "files/cards";
  device: string;
  open: boolean;
}
export const openCards = (device: string): Action => ({ type: "files/cards", device, open: true }) as CardsAction;
export const closeCards = (device: string): Action => ({ type: "files/cards", device, open: false }) as CardsAction;

// Part of an open device's record changed; nothing for a device not open.
interface CardAction extends Action {
  type: "files/card";
  device: string;
  change: (d: DeviceFiles) => DeviceFiles;
}
const changeCard = (device: string, change: (d: DeviceFiles) => DeviceFiles): Action =>
  ({ type: "files/card", device, change }) as CardAction;

interface PreviewAction extends Action {
  type: "files/preview";
  preview: Preview | null;
}
const setPreview = (preview: Preview | null): Action => ({ type: "files/preview", preview }) as PreviewAction;
export const closePreview = () => setPreview(null);

export function reducer(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case "files/folders": {
      const { kind, list } = a as FoldersAction;
      return { ...s, files: { ...s.files, [SLOT[kind]]: list } };
    }
    case "files/cards": {
      const { device, open } = a as CardsAction;
      const { [device]: _gone, ...rest } = s.files.cards;
      return { ...s, files: { ...s.files, cards: open ? { ...rest, [device]: {} } : rest } };
    }
    case "files/card": {
      const { device, change } = a as CardAction;
      const was = s.files.cards[device];
      if (!was) return s;
      return { ...s, files: { ...s.files, cards: { ...s.files.cards, [device]: change(was) } } };
    }
    case "files/preview":
      return { ...s, files: { ...s.files, preview: (a as PreviewAction).preview } };
    default:
      return s;
  }
}

const NONE: DeviceFiles = {};
export const selectDeviceFiles = (device: string) => (s: StoreState) => s.files.cards[device] ?? NONE;
export const selectPreview = (s: StoreState) => s.files.preview;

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

// A folder of a device listed; only the latest listing asked for is kept,
// so an older reply that comes late does not show a folder already left.
export const browse =
  (device: string, path: string[]): Thunk<Promise<BrowseEntry[]>> =>
  async (dispatch, getState, deps) => {
    const mine = (getState().files.cards[device]?.asked ?? 0) + 1;
    dispatch(changeCard(device, (d) => ({ ...d, asked: mine })));
    const got = await (await deps.node()).browse(device, path);
    const entries = Array.isArray(got) ? got : [];
    if (getState().files.cards[device]?.asked === mine)
      dispatch(changeCard(device, (d) => ({ ...d, shown: { path, entries } })));
    return got;
  };
export const fetchShared = (device: string, path: string[]) => call<string>((c) => c.fetchShared(device, path));

// A folder synced now; its counts are kept beside it.
export const syncNow =
  (device: string, folder: string): Thunk<Promise<SyncStats>> =>
  async (dispatch, _g, deps) => {
    const stats = await (await deps.node()).syncNow(device, folder);
    if (stats) dispatch(changeCard(device, (d) => ({ ...d, synced: { ...d.synced, [folder]: stats } })));
    return stats;
  };

// A folder of this PC backed up to a device: the last report goes when the
// run starts, the new one comes with its end.
export const backup =
  (device: string, folder: string): Thunk<Promise<BackupResult>> =>
  async (dispatch, _g, deps) => {
    dispatch(changeCard(device, (d) => ({ ...d, backup: null })));
    const result = await (await deps.node()).backup(device, folder);
    if (result) dispatch(changeCard(device, (d) => ({ ...d, backup: result })));
    return result;
  };

// The certificates of this PC, found for a device's card.
export const localCerts =
  (device: string): Thunk<Promise<LocalCert[]>> =>
  async (dispatch, _g, deps) => {
    const found = await (await deps.node()).localCerts();
    if (found) dispatch(changeCard(device, (d) => ({ ...d, certs: Array.isArray(found) ? found : [] })));
    return found;
  };

// A certificate sent; the last answer goes when it is asked for again.
export const sendCert =
  (device: string, cert: string): Thunk<Promise<CertInstallResult>> =>
  async (dispatch, _g, deps) => {
    dispatch(changeCard(device, (d) => ({ ...d, sent: null })));
    const reply = await (await deps.node()).sendCert(device, cert);
    if (reply) dispatch(changeCard(device, (d) => ({ ...d, sent: reply })));
    return reply;
  };
export const cameraWebcamUrl = (session: string) => call<string>((c) => c.cameraWebcamUrl(session));

// A phone's camera, kept in its device's record while the page is open.
const NO_CAMERA: CameraView = { session: null, picture: null, waiting: false, failure: null };
const NOTHING_EARLY: NonNullable<CameraView["early"]> = { pictures: {}, ends: {} };
const cameraOf = (s: StoreState, device: string): CameraView | undefined => {
  const card = s.files.cards[device];
  return card ? (card.camera ?? NO_CAMERA) : undefined;
};
const changeCamera = (device: string, change: (c: CameraView) => CameraView): Action =>
  changeCard(device, (d) => ({ ...d, camera: change(d.camera ?? NO_CAMERA) }));
const stopQuietly = (client: Client, session: string) => {
  void client.cameraStop(session).catch(() => {});
};
// The session's pictures are gone; the card offers a new request.
const forgotten = (c: CameraView): CameraView => ({ ...c, session: null, picture: null, waiting: false, webcam: null });

// A session ended: the card says why unless the user stopped it.
const endCamera =
  (device: string, e: SessionEnded): Thunk<void> =>
  (dispatch, getState, deps) => {
    const name = cameraOf(getState(), device)?.name ?? device;
    const failure =
      e.reason !== "stopped" ? sayFailure(deps.t(), String(e.reason), { device: name, feature: "camera" }) : null;
    dispatch(changeCamera(device, (c) => ({ ...forgotten(c), failure: failure ?? c.failure })));
  };

// The pictures (or the wait for them) stopped by the user, or by leaving
// the card: a reply still to come is stopped when it comes.
export const stopCamera =
  (device: string): Thunk<void> =>
  (dispatch, getState, deps) => {
    const was = cameraOf(getState(), device)?.session;
    dispatch(changeCamera(device, (c) => ({ ...forgotten(c), asked: (c.asked ?? 0) + 1, pending: false })));
    if (was) void deps.node().then((client) => stopQuietly(client, was));
  };

// The camera's pictures and ends heard while a phone's page is open; what
// the returned function ends, with the session then current.
export const watchCamera =
  (device: string): Thunk<() => void> =>
  (dispatch, getState, deps) => {
    let live = true;
    const subscriptions: (() => void)[] = [];
    const keep = (u: () => void) => (live ? subscriptions.push(u) : u());
    const onFrame = (f: CameraFrame) => {
      if (!live || !f || typeof f.session !== "string") return;
      const url = jpegUrl(f.jpeg);
      if (!url) return;
      const c = cameraOf(getState(), device);
      if (!c) return;
      if (f.session === c.session) dispatch(changeCamera(device, (was) => ({ ...was, picture: url, waiting: false })));
      else if (c.pending)
        dispatch(
          changeCamera(device, (was) => {
            const early = was.early ?? NOTHING_EARLY;
            return { ...was, early: { ...early, pictures: { ...early.pictures, [f.session]: url } } };
          }),
        );
    };
    const onEnded = (e: SessionEnded) => {
      if (!live || !e || typeof e.session !== "string") return;
      const c = cameraOf(getState(), device);
      if (!c) return;
      if (e.session === c.session) dispatch(endCamera(device, e));
      else if (c.pending)
        dispatch(
          changeCamera(device, (was) => {
            const early = was.early ?? NOTHING_EARLY;
            return { ...was, early: { ...early, ends: { ...early.ends, [e.session]: e } } };
          }),
        );
    };
    void (async () => {
      try {
        const client = await deps.node();
        keep(await client.onCameraFrame(onFrame));
        keep(await client.onSessionEnded(onEnded));
      } catch (e) {
        console.warn("camera events unavailable", e);
      }
    })();
    return () => {
      live = false;
      for (const u of subscriptions.splice(0)) u();
      dispatch(stopCamera(device));
    };
  };

// The phone asked for its camera; the card waits for its first picture.
export const startCamera =
  (device: string, name: string): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    const mine = (cameraOf(getState(), device)?.asked ?? 0) + 1;
    const still = () => cameraOf(getState(), device)?.asked === mine;
    dispatch(
      changeCamera(device, (c) => ({
        ...c,
        name,
        asked: mine,
        pending: true,
        early: NOTHING_EARLY,
        picture: null,
        failure: null,
        waiting: true,
      })),
    );
    try {
      const client = await deps.node();
      const started = String(await client.cameraStart(device));
      if (!still()) {
        stopQuietly(client, started);
        return;
      }
      const early = cameraOf(getState(), device)?.early ?? NOTHING_EARLY;
      const end = early.ends[started];
      if (end) {
        dispatch(endCamera(device, end));
        return;
      }
      const first = early.pictures[started];
      dispatch(
        changeCamera(device, (c) => ({ ...c, session: started, ...(first ? { picture: first, waiting: false } : {}) })),
      );
    } catch (e) {
      if (!still()) return;
      const failure = sayFailure(deps.t(), e, { device: name, feature: "camera" });
      dispatch(changeCamera(device, (c) => ({ ...c, waiting: false, failure })));
    } finally {
      if (still()) dispatch(changeCamera(device, (c) => ({ ...c, pending: false, early: NOTHING_EARLY })));
    }
  };

// The session's picture offered as a webcam: its address, kept while that
// session is the one shown.
export const webcamUrl =
  (device: string, session: string): Thunk<Promise<string>> =>
  async (dispatch, getState, deps) => {
    const url = await (await deps.node()).cameraWebcamUrl(session);
    if (typeof url === "string" && url !== "" && cameraOf(getState(), device)?.session === session)
      dispatch(changeCamera(device, (c) => ({ ...c, webcam: { session, url } })));
    return url;
  };
export const documentPreview = (path: string) => call<PreviewContent>((c) => c.documentPreview(path));

// A document opened in place: asked for once while it stays open; its reply
// is kept only while that document is still the one shown.
export const openPreview =
  (path: string): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    if (getState().files.preview?.path === path) return;
    dispatch(setPreview({ path, loaded: { kind: "loading" } }));
    let loaded: Preview["loaded"];
    try {
      const content = await (await deps.node()).documentPreview(path);
      loaded = { kind: "done", content: content ?? { text: null, image_base64: null, image_mime: null } };
    } catch (e) {
      loaded = { kind: "failed", error: sayFailure(deps.t(), e, { file: path }) };
    }
    if (getState().files.preview?.path === path) dispatch(setPreview({ path, loaded }));
  };
export const pickFolder = () => call<string | null>((c) => c.pickFolder());
export const revealPath = (path: string) => call<unknown>((c) => c.revealPath(path));

// The calls the file cards make, bound to a store.
export const fileCalls = (dispatch: Dispatch) => ({
  browse: (device: string, path: string[]) => dispatch(browse(device, path)),
  fetchShared: (device: string, path: string[]) => dispatch(fetchShared(device, path)),
  syncNow: (device: string, folder: string) => dispatch(syncNow(device, folder)),
  backup: (device: string, folder: string) => dispatch(backup(device, folder)),
  localCerts: (device: string) => dispatch(localCerts(device)),
  sendCert: (device: string, cert: string) => dispatch(sendCert(device, cert)),
  startCamera: (device: string, name: string) => dispatch(startCamera(device, name)),
  stopCamera: (device: string) => dispatch(stopCamera(device)),
  webcamUrl: (device: string, session: string) => dispatch(webcamUrl(device, session)),
  documentPreview: (path: string) => dispatch(documentPreview(path)),
  pickFolder: () => dispatch(pickFolder()),
  revealPath: (path: string) => dispatch(revealPath(path)),
  saveFolders: (kind: FolderKind, list: SharedFolder[]) => dispatch(saveFolders(kind, list)),
});
