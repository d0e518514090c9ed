import { render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { vi } from "vitest";
import { resetClientsForTests, type Client } from "../../../src/client";
import { type ShellClient } from "../../../src/client/shell-prefs";
import { I18nProvider } from "../../../src/i18n/i18n";
import { HistoryPageContainer } from "../../../src/containers/HistoryPage";
import { initialNav } from "../../../src/state/ducks/nav";
import type { NodeEvent, NodeState, Route, SendRequest, TransferRecord } from "../../../src/types";
import { StoreProvider, type AppStore } from "../../../src/state/store";
import { storeFor } from "../../support/store-harness";
import { translator } from "../../../src/i18n/translate";
import { sayFailure, type About } from "../../../src/ui/failure";
import type { AppState, ViewContext } from "../../support/fake-context";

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

// A node client of these parts: every other subscription is heard by
// nobody, every other call fails loudly.
export function quietClient<P extends object>(parts: P): P {
  return new Proxy(parts, {
    get(target, name: string) {
      if (name in target) return (target as Record<string, unknown>)[name];
      if (name === "then") return undefined;
      if (/^on[A-Z]/.test(name)) return async () => () => {};
      return () => Promise.reject(new Error(`unexpected call ${name}`));
    },
  });
}

// The main client: only node events and sending matter to these pages;
// every other subscription is heard by nobody, and the state read waits
// for ever (the devices are the test's).
export function fakeMain() {
  const handlers = new Set<(e: NodeEvent) => void>();
  const parts = {
    onEvent: vi.fn(async (h: (e: NodeEvent) => void) => {
      handlers.add(h);
      return () => void handlers.delete(h);
    }),
    sendFiles: vi.fn(async (_device: string, _paths: string[], _caller?: string) => {}),
    getState: () => new Promise<NodeState>(() => {}),
  };
  const main = quietClient(parts);
  resetClientsForTests({ node: main as unknown as Client });
  return Object.assign(main, {
    emit: (e: NodeEvent) => {
      for (const h of handlers) h(e);
    },
    listening: () => handlers.size,
  });
}

// The view context the update notice still takes: a recording toast, and
// a failure said in words as the holder says it.
export function fakeContext() {
  const toast = vi.fn((_text: string, _error?: boolean, _detail?: string | null) => {});
  const fail = vi.fn((failure: unknown, about?: About) => {
    const said = sayFailure(translator("en"), failure, about);
    toast(said.text, true, said.detail);
  });
  const ctx = { app: { toast, fail } as unknown as AppState, route: { page: "history" } } as ViewContext;
  return { ctx, toast };
}

// Every toast the store raises from now on, with the arguments the page
// gave (those left at their defaults left out).
export function toastsOf(store: AppStore) {
  const toast = vi.fn((_text: string, _error?: boolean, _detail?: string | null, _tag?: string) => {});
  let seen = store.getState().toastSeq;
  store.subscribe(() => {
    const { toasts, toastSeq } = store.getState();
    for (const x of toasts) {
      if (x.id <= seen) continue;
      if (x.tag !== undefined) toast(x.text, x.error, x.detail ?? null, x.tag);
      else if (x.error || x.detail) toast(x.text, x.error, x.detail ?? null);
      else toast(x.text);
    }
    seen = toastSeq;
  });
  return toast;
}

// The history page's container under a store that knows these devices and
// shows this route; every toast the store raises is handed to `toast`
// (toastsOf), and every send dialog asked for to `openSend`.
export function renderHistory(
  devices = [device(PHONE, "Pixel")],
  route: Route = { page: "history" },
  wrap: (page: ReactElement) => ReactElement = (page) => page,
) {
  const { store } = storeFor({
    state: { node: { devices } as unknown as NodeState, nav: { ...initialNav(), route } },
  });
  const toast = toastsOf(store);
  const openSend = vi.fn((_request: SendRequest) => {});
  let asked = store.getState().nav.send;
  store.subscribe(() => {
    const { nav } = store.getState();
    if (nav.send !== asked && nav.send) openSend(nav.send);
    asked = nav.send;
  });
  const rendered = renderEn(<StoreProvider store={store}>{wrap(<HistoryPageContainer />)}</StoreProvider>);
  return { ...rendered, store, toast, openSend };
}

export const renderEn = (ui: ReactNode) =>
  render(<I18nProvider initial={{ pref: "en", lang: "en" }}>{ui}</I18nProvider>);
