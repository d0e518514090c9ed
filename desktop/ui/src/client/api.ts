import type * as T from "../types";

export type Unsubscribe = () => void;
export type Handler<P> = (payload: P) => void;

// Every operation of the page that reaches beyond it. The shell client and
// the demo client both implement all of it; views only ever see this type.
export interface Client {
  getState(): Promise<T.NodeState>;
  createPairingOffer(): Promise<T.PairingOfferInfo>;
  pairWith(uri: string): Promise<void>;
  respondPairing(id: number, accept: boolean): Promise<void>;
  // `transferId` names the send for cancelTransfer before the node has
  // started it; without one the client makes one up.
  sendFiles(device: string, paths: string[], transferId?: string): Promise<void>;
  cancelSend(device: string): Promise<boolean>;
  // Stops the one transfer with this id (a row of the dock).
  cancelTransfer(transferId: string): Promise<boolean>;
  createShareLink(path: string, minutes: number | null): Promise<T.ShareLink>;
  cancelShareLink(id: string): Promise<boolean>;
  sendClipboard(device: string, text: string | null): Promise<unknown>;
  sendUrl(device: string, url: string): Promise<unknown>;
  sendContinue(
    device: string,
    target: { url?: string | null; pdf?: string | null; page?: number | null },
  ): Promise<unknown>;
  dropText(device: string, text: string): Promise<unknown>;
  dropFiles(device: string, paths: string[]): Promise<void>;
  myDrop(): Promise<T.DropItem[]>;
  removeDropItem(id: string): Promise<null>;
  openPath(path: string): Promise<null>;
  setGrant(device: string, cap: T.Capability, grant: T.Grant): Promise<null>;
  rename(device: string, name: string): Promise<null>;
  setBlocked(device: string, blocked: boolean): Promise<null>;
  revoke(device: string): Promise<null>;
  renameSelf(name: string): Promise<null>;
  listPrinters(device: string, doc: string | null): Promise<T.PrintersReply>;
  printFile(device: string, path: string, options: T.PrintOptions): Promise<T.PrintResult>;
  respondConsent(id: number, accept: boolean): Promise<void>;
  disconnect(device: string): Promise<void>;
  sharedFolders(): Promise<T.SharedFolder[]>;
  setSharedFolders(folders: T.SharedFolder[]): Promise<T.SharedFolder[]>;
  browse(device: string, path: string[]): Promise<T.BrowseEntry[]>;
  fetchShared(device: string, path: string[]): Promise<string>;
  cameraStart(device: string): Promise<string>;
  cameraStop(session: string): Promise<void>;
  cameraWebcamUrl(session: string): Promise<string>;
  localCerts(): Promise<T.LocalCert[]>;
  sendCert(device: string, cert: string): Promise<T.CertInstallResult>;
  backup(device: string, folder: string): Promise<T.BackupResult>;
  findDevice(
    device: string,
    opts: { ring: boolean; locate: boolean; message: string | null },
  ): Promise<T.DeviceLocation>;
  syncFolders(): Promise<T.SharedFolder[]>;
  setSyncFolders(folders: T.SharedFolder[]): Promise<T.SharedFolder[]>;
  syncNow(device: string, folder: string): Promise<T.SyncStats>;
  search(query: string, limit?: number | null): Promise<T.DeviceSearchResult[]>;
  snippets(): Promise<T.Snippet[]>;
  saveSnippet(id: string | null, title: string, text: string): Promise<T.Snippet>;
  deleteSnippet(id: string): Promise<boolean>;
  syncSnippets(device: string): Promise<number>;
  clipboardHistory(): Promise<T.ClipboardHistoryItem[]>;
  setClipboardHistory(enabled: boolean): Promise<boolean>;
  replyNotification(device: string, key: string, text: string): Promise<void>;
  dismissNotification(device: string, key: string): Promise<boolean>;
  documentPreview(path: string): Promise<T.PreviewContent>;
  lockDevice(device: string): Promise<T.LockResult>;
  presenceLock(): Promise<T.PresenceLock | null>;
  setPresenceLock(device: string | null, grace_secs: number | null): Promise<T.PresenceLock | null>;
  joinWifi(params: { qr: string } | { ssid: string; password: string }): Promise<string>;
  policy(): Promise<T.PolicyStatus>;
  teamEnroll(organization: string, admin_key: string): Promise<T.Enrollment>;
  teamApply(signed: T.SignedPolicy): Promise<T.Policy>;
  teamLeave(): Promise<void>;
  auditRecent(limit: number): Promise<T.AuditEntry[]>;
  auditVerify(): Promise<T.AuditVerification>;
  setAudit(enabled: boolean): Promise<boolean>;
  takePendingSend(): Promise<T.SendRequest | null>;
  desktopInfo(): Promise<T.DesktopInfo>;
  networkHint(): Promise<T.NetworkHint>;
  openNetworkSettings(firewall: boolean): Promise<unknown>;
  revealPath(path: string): Promise<unknown>;
  edgeStatus(): Promise<T.EdgeStatus>;
  edgeStart(device: string, side: T.EdgeSide): Promise<T.EdgeStatus>;
  edgeStop(): Promise<T.EdgeStatus>;
  aiCatalog(): Promise<T.AiCatalog>;
  aiConfigure(
    provider: string,
    settings: { key?: string | null; model?: string | null; base?: string | null },
  ): Promise<unknown>;
  aiModels(provider: string): Promise<string[]>;
  aiChat(id: string, provider: string, messages: T.ChatMessage[], system: string | null): Promise<unknown>;
  aiCancel(id: string): Promise<boolean>;
  aiOpenWeb(id: string): Promise<unknown>;
  aiOpenBrowser(url: string): Promise<unknown>;
  pickFiles(filters?: T.FileFilter[]): Promise<string[]>;
  pickFolder(): Promise<string | null>;

  onEvent(handler: Handler<T.NodeEvent>): Promise<Unsubscribe>;
  onPairingRequest(handler: Handler<T.PairingRequest>): Promise<Unsubscribe>;
  onPairingResolved(handler: Handler<T.PromptResolved>): Promise<Unsubscribe>;
  onConsentRequest(handler: Handler<T.ConsentRequest>): Promise<Unsubscribe>;
  onConsentResolved(handler: Handler<T.PromptResolved>): Promise<Unsubscribe>;
  onCameraFrame(handler: Handler<T.CameraFrame>): Promise<Unsubscribe>;
  onSessionEnded(handler: Handler<T.SessionEnded>): Promise<Unsubscribe>;
  onBackendChanged(handler: () => void): Promise<Unsubscribe>;
  onSendRequest(handler: Handler<T.SendRequest>): Promise<Unsubscribe>;
  onEdgeState(handler: Handler<T.EdgeStatus>): Promise<Unsubscribe>;
  onAiDelta(handler: Handler<T.AiDelta>): Promise<Unsubscribe>;
  onAiDone(handler: Handler<T.AiDone>): Promise<Unsubscribe>;
  onDragDrop(handler: Handler<T.DragDropEvent>): Promise<Unsubscribe>;
}

// What the shell puts on the window: a frozen object with three calls.
export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
  open(options: {
    multiple?: boolean;
    directory?: boolean;
    filters?: { name: string; extensions: string[] }[];
  }): Promise<unknown>;
}

// The transfer history and the shell's own preferences: a second, small
// client beside the main one, built the same way.
export interface ShellClient {
  history(): Promise<T.TransferRecord[]>;
  historyStatus(): Promise<T.HistoryStatus>;
  setHistoryEnabled(enabled: boolean): Promise<boolean>;
  removeHistory(ids: string[]): Promise<number>;
  clearHistory(): Promise<number>;
  openFile(path: string): Promise<void>;
  revealFile(path: string): Promise<void>;
  shellPrefs(): Promise<T.ShellPrefsView>;
  setShellPrefs(prefs: T.ShellPrefs): Promise<T.ShellPrefsView>;
  testNotification(): Promise<void>;
  onShellCommand(handler: (command: T.ShellCommand) => void): Promise<Unsubscribe>;
}

// The shell's self-updater as the page sees it.
export interface UpdateClient {
  status(): Promise<T.UpdateStatus>;
  check(): Promise<T.UpdateStatus>;
  setAuto(auto: boolean): Promise<void>;
  install(): Promise<void>;
  openDownload(lang: string): Promise<void>;
  onStatus(handler: (status: T.UpdateStatus) => void): Promise<Unsubscribe>;
}

// The page's three clients, which the shell and the preview each implement.
export interface Clients {
  node: Client;
  shell: ShellClient;
  update: UpdateClient;
}
