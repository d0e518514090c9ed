import { render } from "@testing-library/react";
import { translator } from "../src/i18n/translate";
import { sayFailure, type About } from "../src/ui/failure";
import type { ReactNode } from "react";
import { vi } from "vitest";
import { resetClientsForTests, type Client } from "../src/client";
import type { NodeEvent, NodeState } from "../src/types";
import { type ShellClient } from "../src/client/shell-prefs";
import type { TransferRecord } from "../src/types";
import type { ViewContext } from "../src/state/view-context";
import type { Route } from "../src/types";
import type { AppState } from "../src/state/view-context";
import { I18nProvider } from "../src/i18n/i18n";
import { fakeSendFiles } from "./fake-sends";

export const PHONE = "PHONE-11111-22222-33333-44444-5";
export const GONE = "GONE0-11111-22222-33333-44444-5";

export const device = (id: string, name: string) => ({
  info: { device_id: id, device_type: "phone", platform: "android", device_name: name },
  display_name: name,
  fingerprint: "0",
  state: "CONNECTED",
  transport: "tcp",
  blocked: false,
  paired_at: 1,
  last_seen: 1,
  grants: {},
});

let seq = 0;
export function record(over: Partial<TransferRecord> = {}): TransferRecord {
  seq++;
  return {
    id: `r${seq}`,
    transfer_id: `t${seq}`,
    direction: "receive",
    peer: PHONE,
    peer_name: "Pixel",
    files: [{ name: "photo.jpg", path: "/d/photo.jpg", size: 10 }],
    file_count: 1,
    bytes: 10,
    status: "done",
    error: null,
    started_at: 0,
    finished_at: Math.floor(Date.now() / 1000) - 60,
    resumed_bytes: 0,
    ...over,
  };
}

export const files = (names: string[]) => names.map((name) => ({ name, path: `/d/${name}`, size: 1 }));

// The history client with every call recorded and the list in the test's hands.
export function fakeHistory(list: TransferRecord[], enabled = true) {
  const client = {
    history: vi.fn(async () => JSON.parse(JSON.stringify(list)) as TransferRecord[]),
    historyStatus: vi.fn(async () => ({ enabled, entries: list.length })),
    setHistoryEnabled: vi.fn(async (on: boolean) => on),
    removeHistory: vi.fn(async (ids: string[]) => ids.length),
    clearHistory: vi.fn(async () => list.length),
    openFile: vi.fn(async (_path: string) => {}),
    revealFile: vi.fn(async (_path: string) => {}),
    shellPrefs: vi.fn(),
    setShellPrefs: vi.fn(),
    testNotification: vi.fn(),
    onShellCommand: vi.fn(async () => () => {}),
  };
  resetClientsForTests({ shell: client as unknown as ShellClient });
  return client;
}

// The main client: only node events and sending matter to these views.
export function fakeMain() {
  const handlers = new Set<(e: NodeEvent) => void>();
  const main = {
    onEvent: vi.fn(async (h: (e: NodeEvent) => void) => {
      handlers.add(h);
      return () => void handlers.delete(h);
    }),
    sendFiles: vi.fn(async (_device: string, _paths: string[]) => {}),
    emit: (e: NodeEvent) => handlers.forEach((h) => h(e)),
    listening: () => handlers.size,
  };
  resetClientsForTests({ node: main as unknown as Client });
  return main;
}

export function fakeContext(devices = [device(PHONE, "Pixel")], route: Route = { page: "history" }) {
  const toast = vi.fn((_text: string, _error?: boolean, _detail?: string | null) => {});
  // Like the holder's: a failure said in words, as an error toast.
  const fail = vi.fn((failure: unknown, about?: About) => {
    const said = sayFailure(translator("en"), failure, about);
    toast(said.text, true, said.detail);
  });
  const openSend = vi.fn();
  const ctx = {
    state: { devices } as unknown as NodeState,
    app: { toast, fail, sendFiles: fakeSendFiles() } as unknown as AppState,
    route,
    go: vi.fn(),
    desktop: null,
    openPair: vi.fn(),
    openPalette: vi.fn(),
    openSend,
  } as ViewContext;
  return { ctx, toast, openSend };
}

export const renderEn = (ui: ReactNode) =>
  render(<I18nProvider initial={{ pref: "en", lang: "en" }}>{ui}</I18nProvider>);
