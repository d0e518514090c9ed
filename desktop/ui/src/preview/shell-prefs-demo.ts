import type { ShellClient } from "../client/api";
import type { ShellPrefs, ShellPrefsView, TransferRecord } from "../types";
import { demoHistory, nowSecs } from "./demo-data";
import { demoWorld, type DemoWorld } from "./demo";

const OPENABLE = new Set(
  (
    "png jpg jpeg gif bmp webp heic heif avif tif tiff mp4 m4v mov avi mkv webm wmv mpg mpeg 3gp " +
    "mp3 m4a aac wav flac oga ogg opus wma pdf txt md csv log docx xlsx pptx hwp hwpx"
  ).split(" "),
);
const MODIFIER = /(^|[^a-z])(ctrl|control|alt|cmd|command|super|commandorcontrol)\+/i;

export interface PreviewShellClient extends ShellClient {
  // Puts these records, newest first, in place of the history.
  replaceHistory(records: TransferRecord[]): void;
}

// The preview's stand-in: made-up history that grows with the demo's sends,
// and preferences held in memory.
export function createPreviewShellClient(world: DemoWorld): PreviewShellClient {
  let records: TransferRecord[] = demoHistory(nowSecs());
  let enabled = true;
  let prefs: ShellPrefs = {
    lang: "en",
    shortcut: "CommandOrControl+Shift+B",
    shortcut_enabled: true,
    shortcut_target: null,
    notify_received: true,
    notify_sent: true,
    notify_failed: true,
    notify_clipboard: true,
  };
  const view = (): ShellPrefsView => ({
    ...prefs,
    shortcut_active: prefs.shortcut_enabled,
    notification_actions: true,
  });
  const names = new Map<string, string>();
  void world.client.getState().then((s) => s.devices.forEach((d) => names.set(d.info.device_id, d.display_name)));
  void world.onNodeEvent((e) => {
    if (!enabled || e.event !== "transfer_done") return;
    const t = nowSecs();
    records = [
      {
        id: `h${Date.now()}`,
        transfer_id: e.report.transfer_id,
        direction: e.incoming ? "receive" : "send",
        peer: e.peer,
        peer_name: names.get(e.peer) ?? e.peer,
        files: [],
        file_count: e.report.files,
        bytes: e.report.bytes,
        status: "done",
        error: null,
        started_at: t - Math.round(e.report.elapsed_ms / 1000),
        finished_at: t,
        resumed_bytes: e.report.resumed_bytes,
      },
      ...records,
    ];
  });
  return {
    replaceHistory: (list) => {
      records = JSON.parse(JSON.stringify(list)) as TransferRecord[];
    },
    history: async () => JSON.parse(JSON.stringify(records)) as TransferRecord[],
    historyStatus: async () => ({ enabled, entries: records.length }),
    setHistoryEnabled: async (on) => {
      enabled = on;
      if (!on) records = [];
      return on;
    },
    removeHistory: async (ids) => {
      const before = records.length;
      records = records.filter((r) => !ids.includes(r.id));
      return before - records.length;
    },
    clearHistory: async () => {
      const n = records.length;
      records = [];
      return n;
    },
    openFile: async (path) => {
      const ext = path.includes(".") ? path.slice(path.lastIndexOf(".") + 1).toLowerCase() : "";
      if (!OPENABLE.has(ext)) throw "runnable";
    },
    revealFile: async () => {},
    shellPrefs: async () => view(),
    setShellPrefs: async (next) => {
      if (next.shortcut_enabled && !MODIFIER.test(next.shortcut)) throw "add Ctrl, Alt or Win/Cmd to the shortcut";
      prefs = { ...next };
      return view();
    },
    testNotification: async () => {},
    onShellCommand: async () => () => {},
  };
}

// The page's one. A page script can put a history of its own in place of
// the made-up one with a "vhb-demo-history" window event carrying the
// records, newest first, as its detail.
export function previewShellClient(): ShellClient {
  const client = createPreviewShellClient(demoWorld());
  globalThis.addEventListener?.("vhb-demo-history", (e) => {
    const detail = (e as CustomEvent<unknown>).detail;
    if (Array.isArray(detail)) client.replaceHistory(detail as TransferRecord[]);
  });
  return client;
}
