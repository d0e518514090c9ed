import { render } from "@testing-library/react";
import { sayFailure, type About } from "../../src/ui/failure";
import type { ReactElement, ReactNode } from "react";
import { vi } from "vitest";
import type { ViewContext } from "./fake-context";
import { resetClientsForTests, type Client } from "../../src/client";
import type { DeviceView, NodeEvent, NodeState } from "../../src/types";
import { translator } from "../../src/i18n/translate";
import { I18nProvider } from "../../src/i18n/i18n";
import type { AppState } from "./fake-context";

export const ME = "MEPC0-11111-22222-33333-44444-5";
export const PHONE = "PHONE-11111-22222-33333-44444-5";
export const TABLET = "TABLT-11111-22222-33333-44444-5";
export const LAPTOP = "LAPTO-11111-22222-33333-44444-5";

export function device(
  id: string,
  name: string,
  over: Partial<DeviceView> = {},
  info: Partial<DeviceView["info"]> = {},
): DeviceView {
  return {
    info: { device_id: id, device_type: "phone", platform: "android", device_name: name, ...info },
    display_name: name,
    fingerprint: "0000",
    state: "CONNECTED",
    transport: "tcp",
    blocked: false,
    paired_at: 1,
    last_seen: 1,
    grants: {},
    ...over,
  };
}

export function nodeState(devices: DeviceView[]): NodeState {
  return {
    me: { device_id: ME, device_type: "desktop", platform: "windows", device_name: "Desk" },
    fingerprint: "f",
    devices,
    transports: [],
    download_dir: "/d",
    version: "1",
  };
}

// A client whose every operation fails loudly unless the test gives it.
export function fakeClient(parts: Partial<Client>): Client {
  return new Proxy(parts as Client, {
    get(target, name: string) {
      if (name in target) return (target as unknown as Record<string, unknown>)[name];
      if (name === "then") return undefined;
      return () => Promise.reject(new Error(`unexpected call ${name}`));
    },
  });
}

export interface Harness {
  ctx: ViewContext;
  toast: ReturnType<typeof vi.fn<(text: string, error?: boolean, detail?: string | null) => void>>;
}

// The view context a page gets from the root, with the app state's parts
// the test names and a recording toast.
export function harness(client: Client, state: NodeState, app: Partial<AppState> = {}): Harness {
  resetClientsForTests({ node: client });
  const toast = vi.fn<(text: string, error?: boolean, detail?: string | null) => void>();
  // Like the holder's: a failure said in words, as an error toast.
  const fail = (failure: unknown, about?: About) => {
    const said = sayFailure(translator("en"), failure, about);
    toast(said.text, true, said.detail);
  };
  const ctx = {
    state,
    route: { page: "search" },
    go: vi.fn(),
    desktop: null,
    openPair: vi.fn(),
    openPalette: vi.fn(),
    openSend: vi.fn(),
    app: {
      toast,
      fail,
      nameOf: (id: string) => state.devices.find((d) => d.info.device_id === id)?.display_name ?? id.split("-")[0],
      ...app,
    },
  } as unknown as ViewContext;
  return { ctx, toast };
}

const English = ({ children }: { children: ReactNode }) => (
  <I18nProvider initial={{ pref: "en", lang: "en" }}>{children}</I18nProvider>
);

// Rendered in English; a rerender keeps the provider.
export const renderEn = (el: ReactElement) => render(el, { wrapper: English });

export const deferred = <V,>() => {
  let resolve: (v: V) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<V>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};

const silent = async () => () => {};

// A client for the real app state: the node events go to `emit`.
export function liveClient(state: () => NodeState, parts: Partial<Client> = {}) {
  let handler: (e: NodeEvent) => void = () => {};
  const client = fakeClient({
    getState: async () => state(),
    onEvent: async (h) => {
      handler = h;
      return () => {};
    },
    onPairingRequest: silent,
    onPairingResolved: silent,
    onBackendChanged: silent,
    onConsentRequest: silent,
    onConsentResolved: silent,
    onEdgeState: silent,
    edgeStatus: () => new Promise(() => {}),
    ...parts,
  });
  return { client, emit: (e: NodeEvent) => handler(e) };
}
