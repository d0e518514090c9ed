import type { UpdateClient } from "../client/api";
import type { UpdateStatus } from "../types";

const PREVIEW_VERSION = "0.1.0-demo";
const PREVIEW_NEWER = "0.2.0-demo";
const PREVIEW_STEP_MS = 250;

// The browser preview's updater: a status in memory whose check pretends to
// download a newer version in a few steps. As a portable build ("?update=portable")
// it can only find the newer version and point to the download page.
export function createPreviewUpdateClient(nowMs = Date.now(), mode: UpdateStatus["mode"] = "install"): UpdateClient {
  let status: UpdateStatus = {
    current: PREVIEW_VERSION,
    mode,
    auto: true,
    phase: "up_to_date",
    version: null,
    progress: null,
    last_checked: Math.floor(nowMs / 1000) - 3600,
    error: null,
  };
  const handlers = new Set<(s: UpdateStatus) => void>();
  const change = (next: Partial<UpdateStatus>) => {
    status = { ...status, ...next };
    for (const h of [...handlers]) h({ ...status });
  };
  return {
    status: async () => ({ ...status }),
    check: () =>
      new Promise<UpdateStatus>((resolve) => {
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
