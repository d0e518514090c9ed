// The records the back end and the shell hand to the page, as JSON.

export type DeviceType = "desktop" | "laptop" | "phone" | "tablet" | "unknown";
export type Platform = "windows" | "android" | "linux" | "macos" | "ios" | "other";
export type ConnState =
  | "CONNECTED"
  | "CONNECTING"
  | "AUTHENTICATING"
  | "RECONNECTING"
  | "DISCONNECTED"
  | "BLOCKED"
  | "DISCOVERING"
  | "PAIRING";
export type Grant = "allow" | "ask" | "deny";

export const CAPABILITIES = [
  "file_transfer",
  "clipboard",
  "url",
  "continue",
  "my_drop",
  "print",
  "notification",
  "remote_input",
  "camera",
  "file_browser",
  "cert_move",
  "photo_backup",
  "find_device",
  "folder_sync",
  "search",
  "snippets",
  "lock_screen",
] as const;
export type Capability = (typeof CAPABILITIES)[number];

export interface DeviceInfo {
  device_id: string;
  device_type: DeviceType;
  platform: Platform;
  device_name: string;
  public_key?: unknown;
  created_at?: number;
}

export interface DeviceView {
  info: DeviceInfo;
  display_name: string;
  fingerprint: string;
  state: ConnState;
  transport: string | null;
  blocked: boolean;
  paired_at: number;
  last_seen: number;
  grants: Partial<Record<Capability, Grant>>;
  // The device no longer trusts this PC: it removed it.
  removed_us?: boolean;
}

export interface NodeState {
  me: DeviceInfo;
  // The name this PC's stored identity carries: what other devices see
  // after the next start (the running one keeps `me.device_name`).
  stored_name?: string;
  fingerprint: string;
  devices: DeviceView[];
  transports: { kind: string; implemented: boolean }[];
  download_dir: string;
  data_dir?: string;
  version: string;
  host?: string;
  demo?: boolean;
  backup_dir?: string;
  clipboard_history?: boolean;
}

export interface PairingOfferInfo {
  uri: string;
  svg: string;
  expires_at: number;
  code: string;
}
export interface TransferSummary {
  transfer_id: string | null;
  files: number;
  bytes: number;
  resumed_bytes: number;
  elapsed_ms: number;
  saved_paths: string[];
  // Files saved under another name than the one they came with (paths
  // below the download folder, as sent and as saved).
  renamed?: { name: string; saved_as: string }[];
}
export interface ShareLink {
  id: string;
  url: string;
  expires_at: number;
}
export type DropContent =
  { kind: "text"; text: string } | { kind: "url"; url: string } | { kind: "file"; path: string; size: number };
export interface DropItem {
  id: string;
  name: string;
  content: DropContent;
  from_device: string | null;
  created_at: number;
  expires_at: number;
}
export interface SharedFolder {
  name: string;
  path: string;
}
export interface BrowseEntry {
  name: string;
  dir: boolean;
  size: number;
  modified: number | null;
}
export interface PrintOptions {
  printer: string | null;
  copies: number;
  color: "auto" | "color" | "mono";
  duplex: "off" | "long_edge" | "short_edge";
  pages: string | null;
  paper: string | null;
  orientation: string | null;
  pages_per_sheet: number;
  fit: boolean;
}
export interface Printer {
  name: string;
  description: string | null;
  location: string | null;
  is_default: boolean;
  online: boolean;
  color: boolean;
  duplex: boolean;
  papers: string[];
}
export interface PrintersReply {
  available: boolean;
  printers: Printer[];
  recommendation: { printer: string; options: PrintOptions; reasons: string[] } | null;
}
export interface PrintResult {
  ok: boolean;
  job: string | null;
  printer: string;
  message: string | null;
  applied: string[];
  ignored: string[];
}
export interface LocalCert {
  id: string;
  ca: string;
  folder: string;
  subject: string;
  not_after: number;
}
export interface CertInstallResult {
  path: string;
  replaced: string | null;
  already: boolean;
}
export interface BackupResult {
  offered: number;
  saved: number;
  skipped: number;
  bytes: number;
  folder: string;
}
export interface DeviceLocation {
  rang: boolean;
  location: { lat: number; lon: number; accuracy_m: number; at: number } | null;
  note: string | null;
}
export interface SyncStats {
  folder: string;
  sent: number;
  received: number;
  deleted: number;
  conflicts: string[];
  bytes: number;
}
export interface SearchHit {
  folder: string;
  path: string;
  name: string;
  size: number;
  modified: number;
  snippet: string | null;
  score: number;
}
export interface DeviceSearchResult {
  device: string;
  name: string;
  local: boolean;
  results: { hits: SearchHit[]; indexed: number; truncated: boolean } | null;
  error?: string | null;
}
export interface Snippet {
  id: string;
  title: string;
  text: string;
  updated: number;
  deleted: boolean;
}
export interface ClipboardHistoryItem {
  from: string;
  kind: "text" | "html" | "url" | "image";
  text: string | null;
  copied_at: number;
  thumbnail?: string;
  width?: number;
  height?: number;
}
export interface PreviewContent {
  text: string | null;
  image_base64: string | null;
  image_mime: string | null;
}
export interface LockResult {
  locked: boolean;
  note: string | null;
}
export interface PresenceLock {
  device: string;
  grace_secs: number;
}
export interface Enrollment {
  organization: string;
  admin_key: string;
  enrolled_at: number;
}
export interface Policy {
  organization: string | null;
  disabled_capabilities: string[];
  max_file_bytes: number | null;
  blocked_extensions: string[];
  allowed_extensions: string[];
  clipboard_block: string[];
  lan_only: boolean;
  audit_required: boolean;
  allowed_fingerprints: string[];
}
export interface SignedPolicy {
  organization: string;
  policy: Policy;
  issued_at: number;
  admin_key: string;
  signature: string;
}
export interface PolicyStatus {
  policy: Policy;
  team: Enrollment | null;
  errors: string[];
  audit_enabled: boolean;
}
export interface AuditEntry {
  seq: number;
  ts: number;
  kind: string;
  peer: string | null;
  detail: Record<string, unknown> | null;
  prev: string;
  hash: string;
}
export interface AuditVerification {
  entries: number;
  files: number;
  broken: string | null;
}
export interface SendRequest {
  paths: string[];
  clipboard: boolean;
}
// A drag of files over the window as the shell reports it; the position is
// in device pixels of the view.
export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave" | string;
  paths: string[];
  position: { x: number; y: number };
}
export interface DesktopInfo {
  backup_dir: string;
  edge_supported: boolean;
}
export interface NetworkHint {
  public_network: boolean;
  firewall_blocked: boolean;
}
export type EdgeSide = "left" | "right" | "top" | "bottom";
export interface EdgeStatus {
  supported: boolean;
  starting: boolean;
  active: boolean;
  remote: boolean;
  device: string | null;
  side: EdgeSide | null;
  error: string | null;
}
export interface AiProvider {
  id: string;
  name: string;
  maker: string;
  needs_key: boolean;
  anthropic: boolean;
  default_base: string;
  key_url: string;
  model_hint: string;
  has_key: boolean;
  model: string | null;
  base: string | null;
  ready: boolean;
}
export interface AiWebService {
  id: string;
  name: string;
  url: string;
}
export interface AiCatalog {
  providers: AiProvider[];
  web: AiWebService[];
}
export interface ChatMessage {
  role: string;
  content: string;
}
export interface FileFilter {
  name: string;
  extensions: string[];
}
export interface PhoneNotification {
  app: string;
  app_id: string;
  title: string | null;
  body: string | null;
  category: string | null;
  key: string | null;
  posted_at: number;
  can_reply: boolean;
}

export interface PairingRequest {
  id: number;
  peer: DeviceInfo;
  sas: string;
}
export interface PromptResolved {
  id: number;
  accepted: boolean;
}
export interface ConsentRequest {
  id: number;
  peer: DeviceInfo;
  capability: Capability;
  detail?: string;
}
export interface CameraFrame {
  session: string;
  seq: number;
  width: number;
  height: number;
  jpeg: string;
}
export interface SessionEnded {
  session: string;
  reason: string;
  detail: string | null;
}
export interface AiDelta {
  id: string;
  text: string;
}
export interface AiDone {
  id: string;
  error: string | null;
  stop: string | null;
}

// A node event as the relay hands it over: tagged by "event". Only the
// fields the views read are named; the rest pass through untouched.
export type NodeEvent =
  | {
      event: "transfer_progress";
      transfer_id: string;
      peer: string;
      direction: "send" | "receive";
      current_file: string;
      files_done: number;
      files_total: number;
      bytes_done: number;
      bytes_total: number;
      resumed_from: number;
      bytes_per_sec: number;
    }
  | { event: "transfer_done"; peer: string; incoming: boolean; report: TransferSummary }
  | {
      event: "transfer_failed";
      peer: string;
      incoming: boolean;
      error: string;
      transfer_id?: string | null;
      bytes_done?: number;
    }
  | { event: "paired"; device: DeviceInfo; sas: string }
  | { event: "pairing_failed"; reason: string }
  | { event: "device_state" | "session_up" | "session_down"; [field: string]: unknown }
  | { event: "url_received"; from: string; url: string }
  | { event: "clipboard_received"; from: string; kind: string }
  | { event: "drop_received"; from: string; items: number }
  | { event: "continue_received"; from: string }
  | { event: "notification_received"; from: string; notification: PhoneNotification }
  | { event: "notification_dismissed"; from: string; key: string }
  | {
      event: "cert_received";
      from: string;
      subject: string;
      ca: string;
      path: string;
      replaced: string | null;
      already: boolean;
    }
  | { event: "backup_received"; from: string; saved: number; skipped: number; bytes: number; folder: string }
  | { event: "backup_progress"; peer: string; done: number; total: number }
  | { event: "find_requested"; from: string; ring: boolean; locate: boolean; message: string | null }
  | {
      event: "sync_completed";
      peer: string;
      incoming: boolean;
      folder: string;
      sent: number;
      received: number;
      deleted: number;
      conflicts: string[];
    }
  | { event: "snippets_synced"; peer: string; changed: number }
  | { event: "search_served"; from: string; hits: number }
  | { event: "shared_file_served"; from: string; path: string }
  | { event: "screen_locked"; by?: string | null; reason: string }
  | { event: "feature_refused"; from: string; feature: string; reason: string }
  | { event: "remote_input_active" | "camera_active"; from: string; active: boolean }
  | { event: "share_progress"; id: string; sent: number; total: number }
  | { event: "share_finished"; id: string; ok: boolean; error?: string | null; bytes: number };

// The shell's own records: the transfer history, its preferences and its updater.
export interface TransferRecord {
  id: string;
  transfer_id: string | null;
  direction: "send" | "receive";
  peer: string;
  peer_name: string;
  // `sent_as`: the name a received file came with, when it was saved under another.
  files: { name: string; path: string; size: number; sent_as?: string }[];
  file_count: number;
  bytes: number;
  // How far a failed transfer had got.
  bytes_done?: number;
  status: "done" | "failed" | "cancelled";
  error: string | null;
  started_at: number;
  finished_at: number;
  resumed_bytes: number;
}
export interface HistoryStatus {
  enabled: boolean;
  entries: number;
}
export interface ShellPrefs {
  lang: string;
  shortcut: string;
  shortcut_enabled: boolean;
  shortcut_target: string | null;
  notify_received: boolean;
  notify_sent: boolean;
  notify_failed: boolean;
  notify_clipboard: boolean;
  [field: string]: unknown;
}
export interface ShellPrefsView extends ShellPrefs {
  shortcut_active: boolean;
  notification_actions: boolean;
}
export interface ShellCommand {
  action: "open-device" | "history" | "pair" | "palette" | string;
  device?: string;
}

export type UpdatePhase =
  "idle" | "checking" | "up_to_date" | "available" | "downloading" | "ready" | "installing" | "error";

export interface UpdateStatus {
  current: string;
  mode: "install" | "notify";
  auto: boolean;
  phase: UpdatePhase | string;
  version: string | null;
  progress: number | null;
  last_checked: number | null;
  error: string | null;
}
