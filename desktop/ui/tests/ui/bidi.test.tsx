import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type {
  ClipboardHistoryItem,
  DeviceSearchResult,
  DeviceView,
  DropItem,
  PhoneNotification,
} from "../../src/types";
import { translator } from "../../src/i18n/translate";
import type { ActivityEntry } from "../../src/types";
import { activityText } from "../../src/components/activity/ActivityList";
import { DropPageContainer } from "../../src/containers/DropPage";
import { RemoteFilesCard, type ToastFn } from "../../src/components/files";
import { fileCalls, openCards, selectDeviceFiles } from "../../src/state/ducks/files";
import { createAppStore, StoreProvider, useSelector, type AppStore } from "../../src/state/store";
import { ClipboardHistoryCardContainer } from "../../src/containers/ClipboardHistoryCard";
import { NotificationsPageContainer } from "../../src/containers/NotificationsPage";
import { SearchPageContainer } from "../../src/containers/SearchPage";
import { renderTool } from "../containers/tools/tools-harness";
import { renderWithStore } from "../support/store-harness";
import { device, fakeClient, harness, LAPTOP, liveClient, nodeState, PHONE, renderEn } from "../support/pages-helpers";

// Every text another device chose reaches the screen as it reads: the
// direction controls that would turn "report" U+202E "fdp.exe" into what
// reads as "reportexe.pdf" (an .exe that looks like a PDF) are gone, on
// every path such a text takes into the window; and a name inside a
// translated sentence is kept to itself.

// The browsing card with the listing its container keeps for the device.
function Listing({ dev, toast, store }: { dev: DeviceView; toast: ToastFn; store: AppStore }) {
  return (
    <RemoteFilesCard
      dev={dev}
      listed={useSelector(selectDeviceFiles(dev.info.device_id)).shown}
      toast={toast}
      calls={fileCalls(store.dispatch)}
    />
  );
}

const RLO = "\u202e";
const SPOOF = `report${RLO}fdp.exe`;
const SHOWN = "reportfdp.exe";
const CONTROLS = /[\u061C\u200B\u200E\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/;

// The page's whole text without the controls a translation puts around a
// right-to-left name (there are none in these names).
const pageText = () => document.body.textContent ?? "";

const note = (over: Partial<PhoneNotification>): PhoneNotification => ({
  app: `Files${RLO}`,
  app_id: "f",
  title: SPOOF,
  body: `open \u2067${SPOOF}\u2069 now`,
  category: null,
  key: "k",
  posted_at: 0,
  can_reply: false,
  ...over,
});

interface Path {
  name: string;
  show: () => Promise<unknown>;
}

const PATHS: Path[] = [
  {
    name: "a phone notification's title and body on the page",
    show: async () => {
      const { client, emit } = liveClient(() => nodeState([device(PHONE, "Pixel")]));
      renderWithStore(<NotificationsPageContainer />, {
        client,
        toasts: true,
        state: { node: nodeState([device(PHONE, "Pixel")]) },
      });
      await screen.findByText("No notifications yet");
      await act(async () => emit({ event: "notification_received", from: PHONE, notification: note({}) }));
      await screen.findByText(SHOWN);
      expect(screen.getByText(`open ${SHOWN} now`)).toBeTruthy();
    },
  },
  {
    name: "the shared-folder listing of another computer",
    show: async () => {
      const client = fakeClient({
        browse: async () => [
          { name: `Plans${RLO}`, dir: true, size: 0, modified: null },
          { name: SPOOF, dir: false, size: 10, modified: null },
        ],
      });
      const h = harness(
        client,
        nodeState([device(LAPTOP, "Laptop", {}, { device_type: "laptop", platform: "windows" })]),
      );
      const store = createAppStore();
      store.dispatch(openCards(LAPTOP));
      renderEn(
        <StoreProvider store={store} connect={false}>
          <Listing dev={h.ctx.state.devices[0]} toast={h.toast} store={store} />
        </StoreProvider>,
      );
      fireEvent.click(screen.getByRole("button", { name: /Open shared folders/ }));
      await screen.findByText(SHOWN);
      expect(screen.getByText("Plans")).toBeTruthy();
    },
  },
  {
    name: "search results of another device",
    show: async () => {
      const hit = {
        folder: `Docs${RLO}`,
        path: `2026/${SPOOF}`,
        name: SPOOF,
        size: 1,
        modified: 0,
        snippet: `the ${SPOOF} file`,
        score: 1,
      };
      const search = vi.fn(
        async (): Promise<DeviceSearchResult[]> => [
          { device: PHONE, name: "Pixel", local: false, results: { hits: [hit], indexed: 1, truncated: false } },
        ],
      );
      renderTool(<SearchPageContainer />, { sharedFolders: async () => [], search }, [device(PHONE, "Pixel")]);
      const box = screen.getByRole("searchbox", { name: "Search" });
      fireEvent.change(box, { target: { value: "report" } });
      fireEvent.submit(box.closest("form")!);
      await waitFor(() => expect(document.querySelector(".pg-name")?.textContent).toBe(SHOWN));
    },
  },
  {
    name: "received clipboard text",
    show: async () => {
      const items: ClipboardHistoryItem[] = [{ from: PHONE, kind: "text", text: `pay ${SPOOF}`, copied_at: 1 }];
      renderTool(
        <ClipboardHistoryCardContainer />,
        { clipboardHistory: async () => items, setClipboardHistory: async () => true },
        [device(PHONE, "Pixel")],
        { node: { clipboard_history: true } },
      );
      await screen.findByText(`pay ${SHOWN}`);
    },
  },
  {
    name: "a text dropped into Ra Ruda",
    show: async () => {
      const items: DropItem[] = [
        {
          id: "1",
          name: SPOOF,
          content: { kind: "text", text: SPOOF },
          from_device: PHONE,
          created_at: 1,
          expires_at: 9e9,
        },
      ];
      renderWithStore(<DropPageContainer />, { client: fakeClient({ myDrop: async () => items }) });
      await screen.findByText(SHOWN);
    },
  },
];

describe("remote text without direction controls", () => {
  it.each(PATHS)("$name", async (path) => {
    await path.show();
    expect(CONTROLS.test(pageText())).toBe(false);
  });

  it.each<[string, ActivityEntry, string]>([
    [
      "a link",
      { at: 1, kind: "url", vars: { from: PHONE, url: `https://x.example/${SPOOF}` } },
      `Link from Pixel: https://x.example/${SHOWN}`,
    ],
    [
      "a notification",
      { at: 1, kind: "notify", vars: { from: PHONE, app: `Files${RLO}`, title: SPOOF } },
      `Notification from Pixel: Files ${SHOWN}`,
    ],
    [
      "a downloaded path",
      { at: 1, kind: "served", vars: { from: PHONE, path: `/s/${SPOOF}` } },
      `Pixel downloaded /s/${SHOWN}`,
    ],
    [
      "a certificate",
      { at: 1, kind: "cert", vars: { from: PHONE, subject: SPOOF, ca: `CA${RLO}` } },
      `Certificate from Pixel installed: ${SHOWN} (CA)`,
    ],
  ])("an activity row with %s", (_what, entry, text) => {
    expect(activityText(translator("en"), entry, { [PHONE]: "Pixel" })).toBe(text);
  });

  it("a name inside a translated sentence loses its controls and, reading right to left, is kept to itself", () => {
    const t = translator("en");
    expect(t("lock.done", { name: `desk${RLO}-ben` })).toBe("desk-ben is locked");
    expect(t("lock.done", { name: "\u05d3\u05e0\u05d4" })).toBe("\u2068\u05d3\u05e0\u05d4\u2069 is locked");
    expect(t("transfers.savedAs", { name: SPOOF })).toBe(`Saved as ${SHOWN}`);
  });
});
