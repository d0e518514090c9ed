import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ClipboardHistoryItem, Snippet } from "../../../src/types";
import { thumbnailOf, visibleSnippets } from "../../../src/components/tools";
import { ClipboardHistoryCardContainer } from "../../../src/containers/ClipboardHistoryCard";
import { SnippetsPageContainer } from "../../../src/containers/SnippetsPage";
import { deferred, device, LAPTOP, nodeState, PHONE } from "../../support/pages-helpers";
import { renderTool } from "./tools-harness";

const snip = (id: string, title: string, text: string, deleted = false): Snippet => ({
  id,
  title,
  text,
  updated: 1_700_000_000_000,
  deleted,
});
const LIST = [
  snip("1", "Office address", "12 Main St"),
  snip("2", "Bank", "IBAN 123"),
  snip("3", "Old address", "gone", true),
];

describe("the snippet filter", () => {
  it.each([
    ["", ["1", "2"]],
    ["ADDR", ["1"]],
    ["  iban ", ["2"]],
    ["gone", []],
    ["zzz", []],
  ])("%j shows %j and never a tombstone", (filter, ids) =>
    expect(visibleSnippets(LIST, filter).map((s) => s.id)).toEqual(ids),
  );
});

function setup(
  devices = [device(PHONE, "Pixel"), device(LAPTOP, "Laptop", {}, { device_type: "laptop" })],
  extra = {},
) {
  const saveSnippet = vi.fn(async () => snip("9", "x", "y"));
  const view = renderTool(
    <SnippetsPageContainer />,
    {
      snippets: async () => LIST,
      clipboardHistory: async () => [],
      saveSnippet,
      sendClipboard: vi.fn(async () => null),
      syncSnippets: vi.fn(async () => 2),
      ...extra,
    },
    devices,
  );
  return { ...view, saveSnippet, view };
}

describe("the snippets page", () => {
  it("lists snippets without tombstones and says when the filter matches none", async () => {
    setup();
    expect(await screen.findByText("Office address")).toBeTruthy();
    expect(screen.queryByText("Old address")).toBeNull();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search snippets" }), { target: { value: "gone" } });
    expect(screen.getByText("No snippets match “gone”")).toBeTruthy();
  });

  it("saves the trimmed title with the text as typed, never a title of spaces", async () => {
    const { saveSnippet } = setup();
    await screen.findByText("Office address");
    fireEvent.click(screen.getAllByRole("button", { name: "New snippet" })[0]);
    const title = screen.getByRole("textbox", { name: "Title" });
    expect(document.activeElement).toBe(title);
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(title, { target: { value: "   " } });
    fireEvent.change(screen.getByRole("textbox", { name: "Text" }), { target: { value: "\n\nhello" } });
    expect(save.disabled).toBe(true);
    fireEvent.change(title, { target: { value: "  Greeting " } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(saveSnippet).toHaveBeenCalledWith(null, "Greeting", "\n\nhello"));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Title" })).toBeNull());
  });

  it("keeps the editor and its text when saving fails", async () => {
    const { toast } = setup(undefined, { saveSnippet: async () => Promise.reject(new Error("disk full")) });
    await screen.findByText("Office address");
    fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    const text = screen.getByRole("textbox", { name: "Text" }) as HTMLTextAreaElement;
    expect(text.value).toBe("12 Main St");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith("This PC's disk is full. Free some space and try again.", true, "disk full"),
    );
    expect((screen.getByRole("textbox", { name: "Text" }) as HTMLTextAreaElement).value).toBe("12 Main St");
  });

  it("moves to the next connected device when the chosen one goes, and disables sending without any", async () => {
    const { client, setDevices, toast } = setup();
    await screen.findByText("Office address");
    const select = screen.getByRole("combobox", { name: "Device" }) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: LAPTOP } });
    fireEvent.click(screen.getAllByRole("button", { name: "Send to Laptop’s clipboard" })[0]);
    await waitFor(() => expect(client.sendClipboard).toHaveBeenCalledWith(LAPTOP, "12 Main St"));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Sent to Laptop’s clipboard"));
    const rerender = setDevices;
    rerender([device(PHONE, "Pixel"), device(LAPTOP, "Laptop", { state: "DISCONNECTED" })]);
    await waitFor(() => expect(select.value).toBe(PHONE));
    fireEvent.click(screen.getByRole("button", { name: "Sync now" }));
    await waitFor(() => expect(client.syncSnippets).toHaveBeenCalledWith(PHONE));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Synced with Pixel · 2 snippets changed"));
    rerender([device(PHONE, "Pixel", { blocked: true })]);
    await waitFor(() => expect(select.disabled).toBe(true));
    expect(within(select).getByRole("option").textContent).toBe("No connected device");
    expect((screen.getByRole("button", { name: "Sync now" }) as HTMLButtonElement).disabled).toBe(true);
    expect(
      screen.getAllByRole("button", { name: "No connected device" }).every((b) => (b as HTMLButtonElement).disabled),
    ).toBe(true);
  });

  it("asks before deleting and reloads only when something was deleted", async () => {
    const snippets = vi.fn(async () => LIST);
    const deleteSnippet = vi.fn(async () => true);
    setup(undefined, { snippets, deleteSnippet });
    await screen.findByText("Office address");
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
    const dialog = screen.getByRole("alertdialog", { name: "Delete the snippet “Office address”?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(deleteSnippet).toHaveBeenCalledWith("1"));
    await waitFor(() => expect(snippets).toHaveBeenCalledTimes(2));
  });
});

// The card on a node that keeps a history when `on` says so.
function history(items: () => Promise<ClipboardHistoryItem[]>, on?: boolean, extra = {}) {
  const view = renderTool(
    <ClipboardHistoryCardContainer />,
    { clipboardHistory: vi.fn(items), setClipboardHistory: vi.fn(async () => true), ...extra },
    [device(PHONE, "Pixel")],
    on === undefined ? {} : { node: { clipboard_history: on } },
  );
  return { ...view, view, sw: screen.getByRole("switch", { name: "Received clipboard history" }) };
}

describe("the received clipboard history", () => {
  it("with the node keeping one shows on before any item is loaded", () => {
    const { sw } = history(() => deferred<ClipboardHistoryItem[]>().promise, true);
    expect(sw.getAttribute("aria-checked")).toBe("true");
  });

  it.each([[undefined], [false]])("with the node's switch %j and no items it is off", async (on) => {
    const { sw } = history(async () => [], on);
    expect(await screen.findByText("History is off")).toBeTruthy();
    expect(sw.getAttribute("aria-checked")).toBe("false");
  });

  it("shows an image without thumbnail by its icon and size, and turns on for loaded items", async () => {
    const { sw } = history(async () => [
      { from: PHONE, kind: "image", text: null, copied_at: 1, width: 1080, height: 2340 },
      { from: PHONE, kind: "html", text: "<b>hi</b>", copied_at: 1 },
    ]);
    expect(await screen.findByText("Image · 1080×2340")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("<b>hi</b>")).toBeTruthy();
    expect(screen.getByText(/^Formatted text · Pixel · /)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Copy" })).toHaveLength(1);
    expect(sw.getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["data:image/png;base64,AAAA", true],
    ["data:image/svg+xml;base64,AAAA", false],
    ["https://example.com/a.png", false],
    [undefined, false],
  ])("a thumbnail %j is drawn: %s", (thumbnail, drawn) =>
    expect(thumbnailOf({ from: PHONE, kind: "image", text: null, copied_at: 1, thumbnail }) !== null).toBe(drawn),
  );

  it("switching tells the node and reloads; a received clipboard reloads, and nothing does once the page went", async () => {
    let keeps = false;
    const setClipboardHistory = vi.fn(async (on: boolean) => {
      keeps = on;
      return true;
    });
    const { sw, view, client, emit } = history(async () => [], undefined, {
      setClipboardHistory,
      getState: async () => ({ ...nodeState([device(PHONE, "Pixel")]), clipboard_history: keeps }),
    });
    await act(async () => {});
    expect(client.clipboardHistory).toHaveBeenCalledTimes(1);
    fireEvent.click(sw);
    await act(async () => {});
    expect(client.setClipboardHistory).toHaveBeenCalledWith(true);
    expect(localStorage.getItem("vhb.clipHistory")).toBeNull();
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Nothing received yet.")).toBeTruthy();
    expect(client.clipboardHistory).toHaveBeenCalledTimes(2);
    await act(async () => emit({ event: "clipboard_received", from: PHONE, kind: "text" }));
    expect(client.clipboardHistory).toHaveBeenCalledTimes(3);
    view.unmount();
    await act(async () => emit({ event: "clipboard_received", from: PHONE, kind: "text" }));
    expect(client.clipboardHistory).toHaveBeenCalledTimes(3);
  });
});
