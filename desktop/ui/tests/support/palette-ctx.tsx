import { render } from "@testing-library/react";
import { sayFailure, type About } from "../../src/ui/failure";
import { translator } from "../../src/i18n/translate";
import { vi } from "vitest";
import type { ViewContext } from "./fake-context";
import type { Route } from "../../src/types";
import type { DeviceView, NodeState } from "../../src/types";
import { I18nProvider } from "../../src/i18n/i18n";
import type { AppState } from "./fake-context";
import type { ReactNode } from "react";
import { fakeSendFiles } from "./fake-sends";

export const device = (id: string, name: string, state = "CONNECTED", blocked = false): DeviceView =>
  ({
    info: { device_id: id, device_type: "phone", platform: "android", device_name: name },
    display_name: name,
    fingerprint: "0000",
    state,
    transport: state === "CONNECTED" ? "tcp" : null,
    blocked,
    paired_at: 1,
    last_seen: 1,
    grants: {},
  }) as DeviceView;

export const nodeState = (devices: DeviceView[]): NodeState =>
  ({
    me: { device_id: "ME000-1", device_type: "desktop", platform: "linux", device_name: "Desk" },
    fingerprint: "f",
    devices,
    transports: [],
    download_dir: "/home/me/Received",
    version: "1",
    demo: false,
  }) as NodeState;

// A view context with every operation recorded.
export function fakeContext(state: NodeState, route: Route = { page: "history" }) {
  const toast = vi.fn();
  const app = {
    state,
    toast,
    setTransfers: vi.fn(),
    sendFiles: fakeSendFiles(),
    // Like the holder's: a failure said in words, as an error toast.
    fail: vi.fn((failure: unknown, about?: About) => {
      const said = sayFailure(translator("en"), failure, about);
      toast(said.text, true, said.detail);
    }),
    nameOf: (id: string) => state.devices.find((d) => d.info.device_id === id)?.display_name ?? id,
  };
  const ctx = {
    state,
    app: app as unknown as AppState,
    route,
    go: vi.fn(),
    desktop: null,
    openPair: vi.fn(),
    openPalette: vi.fn(),
    openSend: vi.fn(),
  } satisfies ViewContext;
  return { ctx, app };
}

export const renderIn = (node: ReactNode, lang: "en" | "ko" = "en") =>
  render(<I18nProvider initial={{ pref: lang, lang }}>{node}</I18nProvider>);
