import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { NodeEvent } from "../../../src/types";
import { linkState, sentPercent } from "../../../src/components/tools";
import { LinksPageContainer } from "../../../src/containers/LinksPage";
import { liveClient, nodeState } from "../../support/pages-helpers";
import { renderWithStore } from "../../support/store-harness";

// 2026-12-17 12:00 UTC, 21:00 in Seoul.
const NOON = Date.UTC(2026, 11, 17, 12, 0, 0) / 1000;
const link = (over = {}) => ({
  id: "L1",
  url: "https://s.example/#key",
  expires_at: NOON + 3600,
  name: "a.pdf",
  cancelled: false,
  ...over,
});
const shares = (sent: number, total: number, status: "sending" | "done" | "ended" = "sending") => ({
  sent,
  total,
  status,
  error: null,
});

describe("a link's state", () => {
  it.each([
    ["cancelled first", link({ cancelled: true }), shares(1, 2, "done"), "cancelled"],
    ["done", link(), shares(1, 2, "done"), "done"],
    ["ended", link(), shares(1, 2, "ended"), "ended"],
    ["sending once progress is known, even past expiry", link({ expires_at: NOON - 1 }), shares(0, 2), "sending"],
    ["expired", link({ expires_at: NOON - 1 }), undefined, "expired"],
    ["waiting", link(), undefined, "waiting"],
  ])("%s", (_name, l, p, state) => expect(linkState(l, p, NOON)).toBe(state));

  it.each([
    [shares(50, 200), "sending", 25],
    [shares(300, 200), "sending", 100],
    [shares(5, 0), "sending", 0],
    [shares(10, 200, "done"), "done", 100],
  ] as const)("%j while %s is %d %", (p, s, pct) => expect(sentPercent(p, s)).toBe(pct));
});

function setup(parts = {}) {
  const writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  const createShareLink = vi.fn(async (_p: string, minutes: number | null) => ({
    id: `L${createShareLink.mock.calls.length}`,
    url: `https://s.example/${minutes}#k`,
    // An hour from the clock of the moment: the real one, or the test's when it is faked.
    expires_at: Math.floor(Date.now() / 1000) + 3600,
  }));
  const cancelShareLink = vi.fn(async () => true);
  const { client, emit } = liveClient(() => nodeState([]), {
    pickFiles: async () => ["C:\\Videos\\trip.mp4", "C:\\b.txt", "C:\\c.txt"],
    createShareLink,
    cancelShareLink,
    ...parts,
  });
  const view = renderWithStore(<LinksPageContainer />, { client, toasts: true, state: { node: nodeState([]) } });
  const send = (e: NodeEvent) => act(async () => emit(e));
  return { createShareLink, cancelShareLink, writeText, send, view };
}

const pick = async () => {
  fireEvent.click(await screen.findByRole("button", { name: "Choose file" }));
  return screen.findByRole("listitem");
};

describe("the share links page", () => {
  it("three chosen files give one link for the first, copied, valid until the local time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(NOON * 1000);
    const { createShareLink, writeText } = setup();
    fireEvent.click(await screen.findByRole("radio", { name: "7 days" }));
    const row = await pick();
    expect(createShareLink.mock.calls).toEqual([["C:\\Videos\\trip.mp4", 10080]]);
    expect(writeText).toHaveBeenCalledWith("https://s.example/10080#k");
    expect(await screen.findByText("Link copied to the clipboard")).toBeTruthy();
    expect(within(row).getByText("trip.mp4")).toBeTruthy();
    expect(within(row).getByText("Waiting for recipient")).toBeTruthy();
    expect(within(row).getByText("Valid until Dec 17, 2026, 10:00 PM")).toBeTruthy();
    expect((within(row).getByRole("textbox", { name: "Share link" }) as HTMLInputElement).readOnly).toBe(true);
  });

  it("a finished download shows Delivered and a full bar although the last progress was lower", async () => {
    const { send } = setup();
    await pick();
    await send({ event: "share_progress", id: "L1", sent: 400, total: 1000 });
    expect(screen.getByText("Sending")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("40");
    await send({ event: "share_finished", id: "L1", ok: true, bytes: 700, error: null });
    expect(screen.getByText("Delivered")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    expect(screen.getByText("700 B / 1000 B")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Share link" })).toBeNull();
  });

  it("a failed transfer shows Ended with its error and no link field", async () => {
    const { send } = setup();
    await pick();
    await send({ event: "share_finished", id: "L1", ok: false, bytes: 10, error: "recipient went away" });
    expect(screen.getByText("Ended")).toBeTruthy();
    expect(screen.getByText("recipient went away")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Share link" })).toBeNull();
  });

  it("a cancelled link keeps its row without the link field; the list is gone after leaving", async () => {
    const { cancelShareLink, view } = setup();
    const row = await pick();
    fireEvent.click(within(row).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(within(row).getByText("Cancelled")).toBeTruthy());
    expect(cancelShareLink).toHaveBeenCalledWith("L1");
    expect(within(row).queryByRole("textbox")).toBeNull();
    view.unmount();
    setup();
    expect(await screen.findByText("No links yet")).toBeTruthy();
  });

  it("a refused creation shows the back end's words and leaves the list; nothing chosen does nothing", async () => {
    const { createShareLink } = setup({
      createShareLink: vi.fn(async () => Promise.reject(new Error("only single files can be shared by link"))),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Choose file" }));
    expect(await screen.findByText("That did not work. Try again.")).toBeTruthy();
    expect(screen.getByText("only single files can be shared by link")).toBeTruthy();
    expect(screen.getByText("No links yet")).toBeTruthy();
    void createShareLink;
  });

  it("nothing chosen creates nothing, and a refused clipboard says nothing", async () => {
    const first = setup({ pickFiles: async () => [] });
    fireEvent.click(await screen.findByRole("button", { name: "Choose file" }));
    await act(async () => {});
    expect(first.createShareLink).not.toHaveBeenCalled();
    first.view.unmount();
    const { writeText } = setup();
    writeText.mockRejectedValue(new Error("denied"));
    await pick();
    expect(screen.queryByText("Link copied to the clipboard")).toBeNull();
  });
});
