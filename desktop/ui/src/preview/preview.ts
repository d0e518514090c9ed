import type { Clients, ShellClient, UpdateClient } from "../client/api";
import { demoClient } from "./demo";
import { previewShellClient } from "./shell-prefs-demo";
import { createPreviewUpdateClient } from "./update-demo";

// The browser preview's clients, on one canned world. The shell's and the
// updater's start when first asked for (the updater's last check an hour
// before then; as a portable build, "?update=portable", it can only point to
// the download page).
export function previewClients(): Clients {
  let shell: ShellClient | null = null;
  let update: UpdateClient | null = null;
  return {
    node: demoClient(),
    get shell() {
      if (!shell) shell = previewShellClient();
      return shell;
    },
    get update() {
      if (!update) {
        const portable = new URLSearchParams(globalThis.location?.search ?? "").get("update") === "portable";
        update = createPreviewUpdateClient(Date.now(), portable ? "notify" : "install");
      }
      return update;
    },
  };
}
