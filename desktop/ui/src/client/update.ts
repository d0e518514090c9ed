import type { ShellBridge, Unsubscribe } from "./api";
import { inShell, shellBridge } from "./index";

export type UpdatePhase = "idle" | "checking" | "up_to_date" | "available" | "downloading" | "ready" | "installing"
  | "error";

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

// The shell's self-updater as the page sees it.
export interface UpdateClient {
  status(): Promise<UpdateStatus>;
  check(): Promise<UpdateStatus>;
  setAuto(auto: boolean): Promise<void>;
  install(): Promise<void>;
  openDownload(lang: string): Promise<void>;
  onStatus(handler: (status: UpdateStatus) => void): Promise<Unsubscribe>;
}

export function createShellUpdateClient(shell: ShellBridge): UpdateClient {
  const nothing = () => undefined;
  return {
    status: () => shell.invoke("update_status") as Promise<UpdateStatus>,
    check: () => shell.invoke("update_check") as Promise<UpdateStatus>,
    setAuto: (auto) => shell.invoke("update_set_auto", { auto }).then(nothing),
    install: () => shell.invoke("update_install").then(nothing),
    openDownload: (lang) => shell.invoke("update_open_download", { lang }).then(nothing),
    onStatus: (handler) => shell.listen("update-status", (p) => handler(p as UpdateStatus)),
  };
}

const PREVIEW_VERSION = "0.1.0-demo";
const PREVIEW_NEWER = "0.2.0-demo";
const PREVIEW_STEP_MS = 250;

// The browser preview's updater: a status in memory whose check pretends to
// download a newer version in a few steps. As a portable build ("?update=portable")
// it can only find the newer version and point to the download page.
export function createPreviewUpdateClient(nowMs = Date.now(), mode: UpdateStatus["mode"] = "install"): UpdateClient {
  let status: UpdateStatus = { current: PREVIEW_VERSION, mode, auto: true, phase: "up_to_date",
    version: null, progress: null, last_checked: Math.floor(nowMs / 1000) - 3600, error: null };
  const handlers = new Set<(s: UpdateStatus) => void>();
  const change = (next: Partial<UpdateStatus>) => {
    status = { ...status, ...next };
    for (const h of [...handlers]) h({ ...status });
  };
  return {
    status: async () => ({ ...status }),
    check: () => new Promise<UpdateStatus>((resolve) => {
      if (status.mode === "notify") {
        change({ phase: "checking", error: null });
        setTimeout(() => {
          change({ phase: "available", version: PREVIEW_NEWER, last_checked: Math.floor(Date.now() / 1000) });
          resolve({ ...status });
        }, PREVIEW_STEP_MS);
        return;
      }
      change({ phase: "downloading", version: PREVIEW_NEWER, progress: 0, error: null });
      const timer = setInterval(() => {
        const progress = Math.min(1, Math.round(((status.progress ?? 0) + 0.2) * 10) / 10);
        if (progress < 1) {
          change({ progress });
          return;
        }
        clearInterval(timer);
        change({ progress: 1 });
        change({ phase: "ready", progress: null, last_checked: Math.floor(Date.now() / 1000) });
        resolve({ ...status });
      }, PREVIEW_STEP_MS);
    }),
    setAuto: async (auto) => change({ auto }),
    install: async () => change({ phase: "installing" }),
    openDownload: async () => {},
    onStatus: async (handler) => {
      handlers.add(handler);
      return () => void handlers.delete(handler);
    },
  };
}

let updateClientPromise: Promise<UpdateClient> | null = null;

// One updater client per page load.
export function updateClient(): Promise<UpdateClient> {
  if (!updateClientPromise) {
    const portable = new URLSearchParams(globalThis.location?.search ?? "").get("update") === "portable";
    updateClientPromise = Promise.resolve(inShell ? createShellUpdateClient(shellBridge())
      : createPreviewUpdateClient(Date.now(), portable ? "notify" : "install"));
  }
  return updateClientPromise;
}

export function resetUpdateClientForTests(client?: UpdateClient): void {
  updateClientPromise = client ? Promise.resolve(client) : null;
}
