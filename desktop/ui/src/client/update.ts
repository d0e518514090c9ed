import type { ShellBridge, UpdateClient } from "./api";
import type { UpdateStatus } from "../types";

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
