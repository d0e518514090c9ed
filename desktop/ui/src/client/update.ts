import type { ShellBridge, UpdateClient } from "./api";
import type { UpdateStatus } from "./types";
import { inShell, shellBridge } from "./index";

export type { UpdatePhase, UpdateStatus } from "./types";
export type { UpdateClient } from "./api";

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

let updateClientPromise: Promise<UpdateClient> | null = null;

// One updater client per page load.
export function updateClient(): Promise<UpdateClient> {
  if (!updateClientPromise) {
    const portable = new URLSearchParams(globalThis.location?.search ?? "").get("update") === "portable";
    // Without the preview in the window's build (see getClient).
    updateClientPromise = import.meta.env.MODE === "window" || inShell
      ? Promise.resolve().then(() => createShellUpdateClient(shellBridge()))
      : import("./update-demo").then((m) => m.createPreviewUpdateClient(Date.now(), portable ? "notify" : "install"));
  }
  return updateClientPromise;
}

export function resetUpdateClientForTests(client?: UpdateClient): void {
  updateClientPromise = client ? Promise.resolve(client) : null;
}
