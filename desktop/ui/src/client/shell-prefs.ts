import type { Unsubscribe } from "./api";
import { inShell, shellBridge } from "./index";
import { rpcEnvelope } from "./envelope";

export interface TransferRecord {
  id: string;
  transfer_id: string | null;
  direction: "send" | "receive";
  peer: string;
  peer_name: string;
  files: { name: string; path: string; size: number }[];
  file_count: number;
  bytes: number;
  status: "done" | "failed" | "cancelled";
  error: string | null;
  started_at: number;
  finished_at: number;
  resumed_bytes: number;
}
export interface HistoryStatus { enabled: boolean; entries: number }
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
export interface ShellCommand { action: "open-device" | "history" | "pair" | "palette" | string; device?: string }

// The transfer history and the shell's own preferences: a second, small
// client beside the main one, built the same way.
export interface ShellClient {
  history(): Promise<TransferRecord[]>;
  historyStatus(): Promise<HistoryStatus>;
  setHistoryEnabled(enabled: boolean): Promise<boolean>;
  removeHistory(ids: string[]): Promise<number>;
  clearHistory(): Promise<number>;
  openFile(path: string): Promise<void>;
  revealFile(path: string): Promise<void>;
  shellPrefs(): Promise<ShellPrefsView>;
  setShellPrefs(prefs: ShellPrefs): Promise<ShellPrefsView>;
  testNotification(): Promise<void>;
  onShellCommand(handler: (command: ShellCommand) => void): Promise<Unsubscribe>;
}

export function createShellPrefsClient(): ShellClient {
  const shell = shellBridge();
  const rpc = <R>(method: string, params?: Record<string, unknown>) =>
    shell.invoke("rpc", rpcEnvelope(method, params)) as Promise<R>;
  const cmd = <R>(name: string, args: Record<string, unknown> = {}) => shell.invoke(name, args) as Promise<R>;
  const nothing = () => undefined;
  return {
    history: () => rpc("transfer_history", { limit: 1000 }),
    historyStatus: () => rpc("transfer_history_status"),
    setHistoryEnabled: (enabled) => rpc("set_transfer_history", { enabled }),
    removeHistory: (ids) => rpc("remove_transfer_history", { ids }),
    clearHistory: () => rpc("clear_transfer_history"),
    openFile: (path) => cmd("open_history_file", { path }).then(nothing),
    revealFile: (path) => cmd("reveal_history_file", { path }).then(nothing),
    shellPrefs: () => cmd("shell_prefs"),
    setShellPrefs: (prefs) => cmd("set_shell_prefs", { prefs }),
    testNotification: () => cmd("test_notification").then(nothing),
    onShellCommand: (handler) => shell.listen("shell-command", (p) => handler(p as ShellCommand)),
  };
}

let shellClientPromise: Promise<ShellClient> | null = null;

export function shellClient(): Promise<ShellClient> {
  if (!shellClientPromise) {
    shellClientPromise = inShell
      ? Promise.resolve(createShellPrefsClient())
      : import("./shell-prefs-demo").then((m) => m.previewShellClient());
  }
  return shellClientPromise;
}

export function resetShellClientForTests(client?: ShellClient): void {
  shellClientPromise = client ? Promise.resolve(client) : null;
}

// Keeps the shell's own texts (tray, notifications) in the UI's language:
// writes the preferences back only when their language differs, and never
// the two fields that are the shell's to report.
export async function syncShellLanguage(lang: string, client?: ShellClient): Promise<void> {
  const c = client ?? (await shellClient());
  const prefs = await c.shellPrefs();
  if (prefs.lang === lang) return;
  const { shortcut_active: _active, notification_actions: _actions, ...stored } = prefs;
  await c.setShellPrefs({ ...stored, lang });
}
