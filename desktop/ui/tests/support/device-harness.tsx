import { render } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "./fake-context";
import { resetClientsForTests } from "../../src/client";
import type { DeviceView, NodeState } from "../../src/types";
import { createShellClient } from "../../src/client/shell";
import { I18nProvider } from "../../src/i18n/i18n";
import type { TransferRow } from "../../src/types";
import type { AppState } from "./fake-context";
import { FakeShell } from "./fake-shell";
import { fakeSendFiles } from "./fake-sends";
import { translator } from "../../src/i18n/translate";
import { sayFailure, type About } from "../../src/ui/failure";

export const PHONE = "PHONE-11111-22222-33333-44444-5";
export const PC = "DESKT-11111-22222-33333-44444-5";
export const OLD = "OLDPC-11111-22222-33333-44444-5";

export function device(id: string, name: string, over: Partial<DeviceView> = {}, type = "phone"): DeviceView {
  const mobile = type === "phone" || type === "tablet";
  return {
    info: {
      device_id: id,
      device_type: type as DeviceView["info"]["device_type"],
      platform: mobile ? "android" : "windows",
      device_name: name,
    },
    display_name: name,
    fingerprint: "AAAA:BBBB:CCCC:DDDD",
    state: "CONNECTED",
    transport: "quic",
    blocked: false,
    paired_at: 1,
    last_seen: 1,
    grants: { file_transfer: "allow", camera: "ask" },
    ...over,
  };
}

export const stateOf = (devices: DeviceView[]): NodeState => ({
  me: { device_id: "ME000-1", device_type: "desktop", platform: "linux", device_name: "Desk" },
  fingerprint: "f",
  devices,
  transports: [],
  download_dir: "/d",
  version: "1",
  demo: false,
});

// A view context around a fake shell: the calls are on `shell`, toasts and
// navigation in spies, the transfer rows in a plain list.
export function harness(devices: DeviceView[], rows: TransferRow[] = []) {
  const shell = new FakeShell();
  resetClientsForTests({ node: createShellClient(shell) });
  const toast = vi.fn();
  const refresh = vi.fn(async () => {});
  const go = vi.fn();
  const store = { rows };
  const setTransfers = vi.fn((update: TransferRow[] | ((r: TransferRow[]) => TransferRow[])) => {
    store.rows = typeof update === "function" ? update(store.rows) : update;
  });
  // Like the holder's: a failure said in words, as an error toast.
  const fail = vi.fn((failure: unknown, about?: About) => {
    const said = sayFailure(translator("en"), failure, about);
    toast(said.text, true, said.detail);
  });
  const app = {
    toast,
    fail,
    retry: vi.fn(async () => true),
    refresh,
    transfers: rows,
    setTransfers,
    backups: {},
    backupProgress: {},
    setBackupProgress: vi.fn(),
    sendFiles: fakeSendFiles(),
    nameOf: (id: string) => devices.find((d) => d.info.device_id === id)?.display_name ?? id,
  } as unknown as AppState;
  const ctx: ViewContext = {
    state: stateOf(devices),
    app,
    route: { page: "welcome" },
    go,
    desktop: null,
    openPair: vi.fn(),
    openPalette: vi.fn(),
    openSend: vi.fn(),
  };
  const sent = (method: string) =>
    shell.calls
      .filter((c) => c.name === "rpc" && (c.args.req as { method: string }).method === method)
      .map((c) => (c.args.req as { params: unknown }).params);
  return { shell, ctx, toast, fail, refresh, go, store, sent };
}

export const inEnglish = (ui: React.ReactNode) =>
  render(<I18nProvider initial={{ pref: "en", lang: "en" }}>{ui}</I18nProvider>);
