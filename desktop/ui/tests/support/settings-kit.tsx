import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";
import type { Route } from "../../src/types";
import { resetClientsForTests, type Client } from "../../src/client";
import type { DeviceView, NodeState } from "../../src/types";
import { createDemo } from "../../src/preview/demo";
import { type ShellClient } from "../../src/client/shell-prefs";
import type { ShellPrefsView } from "../../src/types";
import { I18nProvider } from "../../src/i18n/i18n";
import { initialNav } from "../../src/state/ducks/nav";
import { renderWithStore } from "./store-harness";

export const PHONE_A = "PHONA-11111-22222-33333-44444-5";
export const PHONE_B = "PHONB-11111-22222-33333-44444-5";
export const TABLET = "TABLT-11111-22222-33333-44444-5";
export const BLOCKED = "BLOCK-11111-22222-33333-44444-5";

export const device = (id: string, name: string, type: string, blocked = false) =>
  ({
    info: { device_id: id, device_type: type, platform: "android", device_name: name },
    display_name: name,
    fingerprint: "0000",
    state: blocked ? "BLOCKED" : "CONNECTED",
    transport: null,
    blocked,
    paired_at: 1,
    last_seen: 1,
    grants: {},
  }) as unknown as DeviceView;

// A tablet listed before the phones, and a blocked phone: the order and the
// filter both show.
export const DEVICES = [
  device(TABLET, "Tab S9", "tablet"),
  device(PHONE_A, "Pixel", "phone"),
  device(BLOCKED, "Old phone", "phone", true),
  device(PHONE_B, "Galaxy", "phone"),
];

export const nodeState = (devices: DeviceView[] = DEVICES): NodeState =>
  ({
    me: {
      device_id: "DESKT-12345-ABCDE-00000-11111-2",
      device_type: "desktop",
      platform: "linux",
      device_name: "Desk",
    },
    fingerprint: "ab12 cd34",
    devices,
    download_dir: "/home/me/Downloads",
    version: "1.2.3",
    transports: [
      { kind: "lan", implemented: true },
      { kind: "usb", implemented: true },
      { kind: "bt", implemented: false },
    ],
  }) as NodeState;

// The demo's client with every call open to spying.
let lastDemo: Client | null = null;
export function demoClient(): Client {
  const client = createDemo(true).client;
  resetClientsForTests({ node: client });
  lastDemo = client;
  return client;
}

export function shellPrefs(over: Partial<ShellPrefsView> = {}): ShellPrefsView {
  return {
    lang: "en",
    shortcut: "CommandOrControl+Shift+B",
    shortcut_enabled: true,
    shortcut_target: null,
    notify_received: true,
    notify_sent: true,
    notify_failed: false,
    notify_clipboard: true,
    shortcut_active: true,
    notification_actions: true,
    ...over,
  };
}

// A shell that stores what it is given unless told to refuse.
export function fakeShellClient(start: ShellPrefsView = shellPrefs()) {
  let current = start;
  const refuse = { next: null as string | null };
  const client = {
    shellPrefs: vi.fn(async () => current),
    setShellPrefs: vi.fn(async (prefs: Record<string, unknown>) => {
      if (refuse.next) throw refuse.next;
      current = { ...current, ...prefs } as ShellPrefsView;
      return current;
    }),
    testNotification: vi.fn(async () => {}),
  };
  resetClientsForTests({ shell: client as unknown as ShellClient });
  return { client, refuse };
}

export function renderIn(ui: React.ReactNode, lang: "en" | "ko" = "en") {
  return render(<I18nProvider initial={{ pref: lang, lang }}>{ui}</I18nProvider>);
}

// The element under a store whose node answers `node` (the store reads the
// node's state as it starts), on the demo client the test made last (a new
// one if none) unless one is given.
export function renderSettings(
  element: ReactElement,
  {
    client = lastDemo ?? demoClient(),
    node = nodeState(),
    route = { page: "settings" },
    lang = "en",
  }: { client?: Client; node?: NodeState; route?: Route; lang?: "en" | "ko" } = {},
) {
  vi.spyOn(client, "getState").mockResolvedValue(node);
  return renderWithStore(element, { client, state: { node, nav: { ...initialNav(), route } }, lang });
}
