import type { ShellClient } from "./api";
import type { ShellCommand } from "../types";
import { shellBridge } from "./bridge";
import { rpcEnvelope } from "./envelope";

export type { ShellClient } from "./api";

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

// Keeps the shell's own texts (tray, notifications) in the UI's language:
// writes the preferences back only when their language differs, and never
// the two fields that are the shell's to report.
export async function syncShellLanguage(lang: string, c: ShellClient): Promise<void> {
  const prefs = await c.shellPrefs();
  if (prefs.lang === lang) return;
  const { shortcut_active: _active, notification_actions: _actions, ...stored } = prefs;
  await c.setShellPrefs({ ...stored, lang });
}
