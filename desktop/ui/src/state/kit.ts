import type { Client, ShellClient, UpdateClient } from "../client";
import type { Said } from "../ui";
import type { TFunc } from "../i18n/translate";
import type {
  ConsentRequest,
  DesktopInfo,
  DropItem,
  AiCatalog,
  ClipboardHistoryItem,
  DeviceSearchResult,
  EdgeStatus,
  NetworkHint,
  NodeState,
  PairingOfferInfo,
  PairingRequest,
  Route,
  SendRequest,
  TransferRecord,
  UpdateStatus,
  SharedFolder,
  BackupResult,
  BrowseEntry,
  CertInstallResult,
  LocalCert,
  PreviewContent,
  SyncStats,
  SessionEnded,
  Snippet,
  Turn,
} from "../types";
import type { Toast } from "../ui/bits";
import type { EventSlices } from "./events";

// The pieces every duck is made of, apart from the store that runs them, so
// that a duck never needs the store's module (nor the store a cycle back).

// What the store's thunks reach the world through: the page's clients, the
// translator of the moment (the root keeps it current) and the clock.
export interface Deps {
  node: () => Promise<Client>;
  shell: () => Promise<ShellClient>;
  update: () => Promise<UpdateClient>;
  t: () => TFunc;
  now: () => number;
}

// The route and the root's dialogs: which page shows, and what is open over it.
export interface NavSlice {
  route: Route;
  palette: boolean;
  pair: boolean;
  send: SendRequest | null;
  sendTarget: string | undefined;
  desktop: DesktopInfo | null;
}

// The transfer history the shell keeps: its records (null until the first
// answer), whether it keeps them; the newest load's ticket (only it may
// land) and the count of transfers that ended since (each reloads it).
export interface HistorySlice {
  records: TransferRecord[] | null;
  enabled: boolean;
  ticket: number;
  finished: number;
}

// What other devices left in this one's drop; null until the first answer.
export interface DropSlice {
  items: DropItem[] | null;
}

// The self-updater's status: null until it first speaks up.
export interface UpdatesSlice {
  status: UpdateStatus | null;
}

// The AI providers and web services the node offers (none until the first
// answer), and the conversation on the assistant's page with the replies
// still awaited, by request id.
export interface AiSlice {
  catalog: AiCatalog | null;
  turns: Turn[];
  pending: Record<string, { turn: number; provider: string }>;
}

// The clipboard history this device keeps (none until the first answer),
// and how many clipboards have come since the store started.
export interface ClipboardSlice {
  items: ClipboardHistoryItem[] | null;
  received: number;
}

// The text snippets as the node has them; none until the first answer.
export interface SnippetsSlice {
  list: Snippet[] | null;
}

// The search page's last answer, the query it answers, whether one is on
// its way (`seq` the latest's), and this PC's shared folders.
export interface SearchSlice {
  results: DeviceSearchResult[] | null;
  shown: string;
  searching: boolean;
  seq: number;
  folders: SharedFolder[];
}

// A single-use pairing offer as one asker (the dialog, the guide) holds it:
// the node's offer (null while asked for), whether the last request failed,
// the network's hint when asked, and the latest request's ticket (only its
// reply may land).
export interface OfferEntry {
  offer: PairingOfferInfo | null;
  failed: boolean;
  hint: NetworkHint | null;
  ticket: number;
}

// Everything the window shows across pages, one slice per domain.
export interface StoreState {
  // The node's state: devices, their connections; null until first read.
  node: NodeState | null;
  // What the node's events fill: transfers, shares, activity, inbox,
  // backups, the find alert (their pure functions are in events.ts).
  feed: EventSlices;
  toasts: Toast[];
  // The last toast's id: each store counts its own.
  toastSeq: number;
  pairing: PairingRequest | null;
  consent: ConsentRequest | null;
  edge: EdgeStatus | null;
  // The folders this PC shares and keeps in sync, null until read; what a
  // device page's file cards were answered, by device id, while it is open;
  // the document previewed.
  files: {
    shared: SharedFolder[] | null;
    sync: SharedFolder[] | null;
    cards: Record<string, DeviceFiles>;
    preview: Preview | null;
  };
  nav: NavSlice;
  // The name this PC was last given in this window, for a node whose state
  // does not say what it stored: the running node keeps its old name until
  // the next start, and Settings shows what was saved.
  settings: { savedName: string | null };
  drop: DropSlice;
  history: HistorySlice;
  updates: UpdatesSlice;
  ai: AiSlice;
  clipboard: ClipboardSlice;
  search: SearchSlice;
  snippets: SnippetsSlice;
  offer: Record<"dialog" | "guide", OfferEntry>;
}

// A plain action: `type` names it (domain/verb). One marked `frame` may wait
// for the next frame, together with others so marked, before it is applied;
// any other action takes those waiting first, so nothing is seen out of order.
export interface Action {
  readonly type: string;
  readonly frame?: boolean;
}

export type Reducer = (state: StoreState, action: Action) => StoreState;
export type Listener = () => void;
export type Subscribe = (listener: Listener) => () => void;

// Work that reads the state, calls the clients and dispatches what follows.
export type Thunk<R = void> = (dispatch: Dispatch, getState: () => StoreState, deps: Deps, subscribe: Subscribe) => R;

export interface Dispatch {
  <R>(thunk: Thunk<R>): R;
  (action: Action): void;
}

// A value, or a function of the previous one (as React's setters take).
export type Update<V> = V | ((previous: V) => V);
export const updated = <V>(previous: V, update: Update<V>): V =>
  typeof update === "function" ? (update as (v: V) => V)(previous) : update;

// What one device's file cards were answered: the folder browsed (`asked`
// counts the listings asked for, so only the latest is shown), the last sync
// of each folder, the last backup, the certificates found and the last one
// sent.
export interface DeviceFiles {
  asked?: number;
  shown?: { path: string[]; entries: BrowseEntry[] };
  synced?: Record<string, SyncStats>;
  backup?: BackupResult | null;
  certs?: LocalCert[] | null;
  sent?: CertInstallResult | null;
  camera?: CameraView;
}

// A phone's camera as its card shows it: the session once its request has
// replied, the last picture, whether the card still waits for the first one,
// why the pictures stopped or never came, and the webcam address asked for
// the session. `asked` counts the requests and stops, so that a reply to a
// request since stopped (or left) is stopped at once, not adopted; `early`
// holds what arrived for a session before its request replied (the phone may
// approve, or refuse, faster than the reply reaches us).
export interface CameraView {
  session: string | null;
  picture: string | null;
  waiting: boolean;
  failure: Said | null;
  webcam?: { session: string; url: string } | null;
  name?: string;
  asked?: number;
  pending?: boolean;
  early?: { pictures: Record<string, string>; ends: Record<string, SessionEnded> };
}

// A document opened in place and its preview as far as it came.
export interface Preview {
  path: string;
  loaded: { kind: "loading" } | { kind: "failed"; error: Said } | { kind: "done"; content: PreviewContent };
}
