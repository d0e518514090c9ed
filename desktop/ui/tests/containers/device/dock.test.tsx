import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DeviceView, NodeEvent } from "../../../src/types";
import type { TransferRow } from "../../../src/types";
import { TransfersDock } from "../../../src/components/device/TransferDock";
import { TransferDockContainer } from "../../../src/containers/TransferDock";
import { setTransfers } from "../../../src/state/ducks/transfers";
import { renderWithStore } from "../../support/store-harness";
import { device, harness, inEnglish, PHONE } from "../../support/device-harness";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

const row = (over: Partial<TransferRow>): TransferRow => ({
  id: "t1",
  peer: PHONE,
  direction: "send",
  file: "a.bin",
  done: 512,
  total: 1024,
  bps: 256,
  resumed: 0,
  status: "active",
  files: 1,
  ...over,
});

// The dock's container on a store holding the rows, the node's calls on a
// fake shell; `h.ui` hands the store other rows, as the node's events would.
function dockAgain(rows: TransferRow[], state: DeviceView["state"] = "CONNECTED") {
  const h = harness([device(PHONE, "Pixel", { state })], rows);
  const r = renderWithStore(<TransferDockContainer />, {
    state: { node: h.ctx.state },
    preload: { transfers: rows },
    connect: false,
  });
  const store = {
    get rows() {
      return r.store.getState().feed.transfers;
    },
  };
  const ui = (next: TransferRow[]) => {
    act(() => r.store.dispatch(setTransfers(next)));
    return <TransferDockContainer />;
  };
  return { ...h, toast: r.toast, store, view: r, h: { ui } };
}
const dock = (rows: TransferRow[]) => dockAgain(rows);
const line = (name: string) => screen.getByText(name).closest("li") as HTMLElement;

describe("the transfer dock", () => {
  it("is not there without rows", () => {
    const { view } = dock([]);
    expect(view.container.innerHTML).toBe("");
  });

  it.each([
    [row({ done: 0, total: 0, file: "", files: 2 }), "↑ 2 files", "100%", "0 B / 0 B"],
    [row({ done: 2048, total: 1024 }), "↑ a.bin", "100%", "2.0 KB / 1.0 KB"],
    [row({ resumed: 1024, done: 1536, total: 4096 }), "↑ a.bin", "37%", "1.5 KB / 4.0 KB · resumed 1.0 KB"],
  ])("shows %j as %s, %s, %s", (r, name, pct, sizes) => {
    dock([r]);
    const li = line(name);
    expect(within(li).getByText(pct)).toBeTruthy();
    expect(within(li).getByText(sizes)).toBeTruthy();
  });

  it("shows rate and time left while active, the check and verification when done, Failed and the error when failed", () => {
    dock([
      row({}),
      row({ id: "t2", file: "b.bin", status: "done", done: 1024 }),
      row({
        id: "t3",
        file: "c.bin",
        direction: "receive",
        status: "failed",
        error: "session: session closed: stream ended",
      }),
    ]);
    expect(within(line("↑ a.bin")).getByText("256 B/s 2s")).toBeTruthy();
    expect(within(line("↑ b.bin")).getByText("Done · integrity verified")).toBeTruthy();
    expect(within(line("↓ c.bin")).getByText("Failed")).toBeTruthy();
    expect(
      within(line("↓ c.bin")).getByText("The connection to Pixel was lost. Try again once it is back."),
    ).toBeTruthy();
    expect(line("↓ c.bin").querySelector(".failure-detail code")!.textContent).toBe(
      "session: session closed: stream ended",
    );
    expect(screen.getAllByRole("button", { name: "Cancel transfer" })).toHaveLength(1);
  });

  it("the bar fills by the share done, a pending send's not at all", () => {
    dock([
      row({ done: 256, total: 1024 }),
      row({ id: "t2", file: "b.bin", done: 2048, total: 1024 }),
      row({ id: "t3", file: "c.bin", caller: "c3", pending: true, done: 0, total: 0 }),
    ]);
    const bar = (name: string) => (line(name).querySelector(".dock-bar > span") as HTMLElement).style.transform;
    expect([bar("↑ a.bin"), bar("↑ b.bin"), bar("↑ c.bin")]).toEqual(["scaleX(0.25)", "scaleX(1)", "scaleX(0)"]);
  });

  it("an incoming active row has no cancel", () => {
    dock([row({ direction: "receive" })]);
    expect(screen.queryByRole("button", { name: "Cancel transfer" })).toBeNull();
  });

  it("Cancel on the older of two sends to one device cancels that row's own transfer", async () => {
    const { sent } = dock([row({ id: "newer", file: "new.bin" }), row({ id: "older", file: "old.bin" })]);
    fireEvent.click(within(line("↑ old.bin")).getByRole("button", { name: "Cancel transfer" }));
    await flush();
    expect(sent("cancel_transfer")).toEqual([{ transfer_id: "older" }]);
  });

  it("a failed cancel is an error toast", async () => {
    const { shell, toast } = dock([row({})]);
    shell.answer("rpc:cancel_transfer", () => Promise.reject("no such transfer"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel transfer" }));
    await flush();
    expect(toast).toHaveBeenCalledWith("That did not work with Pixel. Try again.", true, "no such transfer");
  });

  it("a row still for 3 s shows no rate or time left but Reconnecting, until its bytes move again", () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    const { view, h } = dockAgain([row({ movedAt: 100_000 })]);
    expect(within(line("↑ a.bin")).getByText("256 B/s 2s")).toBeTruthy();
    act(() => vi.advanceTimersByTime(2900));
    expect(within(line("↑ a.bin")).getByText("256 B/s 2s")).toBeTruthy();
    act(() => vi.advanceTimersByTime(600));
    const li = line("↑ a.bin");
    expect(within(li).getByText("Reconnecting")).toBeTruthy();
    expect(li.textContent).not.toMatch(/B\/s|\ds/);
    expect(within(li).getByText("50%")).toBeTruthy();
    view.rerender(h.ui([row({ done: 600, movedAt: Date.now() })]));
    expect(within(line("↑ a.bin")).getByText("256 B/s 2s")).toBeTruthy();
    vi.useRealTimers();
  });

  it("a send the node has not started shows the device's state and no numbers; failing so, its reason", () => {
    const pending = row({
      id: "c1",
      caller: "c1",
      pending: true,
      done: 0,
      total: 0,
      bps: 0,
      files: 2,
      first: "Project",
    });
    const { view, h } = dockAgain([pending], "CONNECTING");
    const li = line("↑ Project +1 more");
    expect(within(li).getByText("Connecting")).toBeTruthy();
    expect(li.textContent).not.toMatch(/%|0 B/);
    expect(within(li).getByRole("button", { name: "Cancel transfer" })).toBeTruthy();
    view.rerender(h.ui([{ ...pending, status: "failed", error: "connection: the device did not answer" }]));
    const failed = line("↑ Project +1 more");
    expect(within(failed).getByText("Failed")).toBeTruthy();
    expect(within(failed).getByText("connection: the device did not answer")).toBeTruthy();
    expect(failed.textContent).not.toMatch(/%|0 B/);
  });

  it("a send to a device that reads offline is being connected to, not offline", () => {
    dockAgain(
      [row({ id: "c1", caller: "c1", pending: true, done: 0, total: 0, files: 1, first: "a.pdf" })],
      "DISCONNECTED",
    );
    expect(within(line("↑ a.pdf")).getByText("Connecting")).toBeTruthy();
  });

  it("a connected device that has not started the send has the offer to answer", () => {
    dockAgain([row({ id: "c1", caller: "c1", pending: true, done: 0, total: 0, files: 1, first: "a.pdf" })]);
    expect(within(line("↑ a.pdf")).getByText("Waiting for approval on Pixel…")).toBeTruthy();
  });

  it("a cancel before the node has started the send stops it by this window's id", async () => {
    const { sent } = dockAgain([row({ id: "c1", caller: "c1", pending: true, done: 0, total: 0 })]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel transfer" }));
    await flush();
    expect(sent("cancel_transfer")).toEqual([{ transfer_id: "c1" }]);
  });

  it("names a folder by its first item and its other files, not by the file moving now", () => {
    dock([
      row({ file: "Project/sub/notes.txt", first: "Project/doc1.pdf", files: 7 }),
      row({ id: "t2", direction: "receive", file: "Photos/b.jpg", files: 2 }),
    ]);
    expect(line("↑ Project +6 more")).toBeTruthy();
    expect(line("↓ Photos +1 more")).toBeTruthy();
  });

  it("a failed send says why in words, offers the Retry History has, and its bar shows what arrived", async () => {
    const failed = row({
      status: "failed",
      done: 0,
      total: 0,
      pending: true,
      caller: "c1",
      paths: ["/d/a.bin"],
      error: "connection: device PHONE is not reachable; tried quic://10.0.0.2:1: operation timed out after 5s",
    });
    const retry = vi.fn();
    inEnglish(
      <TransfersDock
        rows={[
          failed,
          row({
            id: "t2",
            file: "b.bin",
            status: "failed",
            done: 300,
            total: 1200,
            error: "session: peer error Internal: io: No space left on device",
          }),
        ]}
        onClear={() => {}}
        onCancel={() => {}}
        onRetry={retry}
        onExpire={() => {}}
        waiting={() => ""}
        nameOf={(id) => (id === PHONE ? "Pixel" : id)}
      />,
    );
    const first = line("↑ a.bin");
    expect(within(first).getByText("Pixel is not reachable. It may be off or on another network.")).toBeTruthy();
    expect((first.querySelector(".dock-bar > span") as HTMLElement).style.transform).toBe("scaleX(0)");
    const second = line("↑ b.bin");
    expect(within(second).getByText("Pixel's disk is full. Free some space on it and try again.")).toBeTruthy();
    expect((second.querySelector(".dock-bar > span") as HTMLElement).style.transform).toBe("scaleX(0.25)");
    fireEvent.click(within(first).getByRole("button", { name: "Retry" }));
    expect(retry).toHaveBeenCalledWith(failed);
  });

  it("a transfer someone stopped reads Cancelled, as History has it, not Failed", () => {
    dock([row({ status: "failed", error: "transfer: cancelled" })]);
    const li = line("↑ a.bin");
    expect(within(li).getByText("Cancelled")).toBeTruthy();
    expect(within(li).queryByText("Failed")).toBeNull();
    expect(within(li).getByText("The transfer with Pixel was cancelled.")).toBeTruthy();
  });

  it("a received file saved under another name says the name it got", () => {
    dock([row({ direction: "receive", file: "photo.jpg", status: "done", done: 1024, savedAs: ["photo (1).jpg"] })]);
    expect(within(line("↓ photo.jpg")).getByText("Saved as photo (1).jpg")).toBeTruthy();
  });

  it("ended rows leave after a while, a failed one later than a finished one; History keeps them", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const { store } = dock([
      row({}),
      row({ id: "t2", file: "b.bin", status: "done", endedAt: 1_000_000 }),
      row({ id: "t3", file: "c.bin", status: "failed", error: "transfer: cancelled", endedAt: 1_000_000 }),
    ]);
    act(() => vi.advanceTimersByTime(11_000));
    expect(store.rows.map((r) => r.id)).toEqual(["t1", "t3"]);
    vi.useRealTimers();
  });

  it("folds to its title on request and when a control it covers takes the focus; a new row opens it", () => {
    const { view, h } = dockAgain([row({})]);
    const region = screen.getByRole("region", { name: "Transfers" });
    fireEvent.click(within(region).getByRole("button", { name: "Fold the transfers" }));
    expect(region.querySelector(".dock-rows")).toBeNull();
    expect(within(region).getByText("1")).toBeTruthy();
    fireEvent.click(within(region).getByRole("button", { name: "Show the transfers" }));
    expect(region.querySelector(".dock-rows")).not.toBeNull();
    // A field of the page under the dock: it folds when the field takes the focus.
    const field = document.createElement("input");
    document.body.appendChild(field);
    const at = {
      left: 0,
      top: 0,
      right: 10000,
      bottom: 10000,
      width: 10000,
      height: 10000,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    };
    region.getBoundingClientRect = () => at as DOMRect;
    field.getBoundingClientRect = () => at as DOMRect;
    act(() => field.focus());
    expect(region.querySelector(".dock-rows")).toBeNull();
    view.rerender(h.ui([row({ id: "t9", file: "new.bin" }), row({})]));
    expect(screen.getByRole("region", { name: "Transfers" }).querySelector(".dock-rows")).not.toBeNull();
    field.remove();
  });

  it("Close keeps only the active rows", () => {
    const { store } = dock([row({}), row({ id: "t2", status: "done" }), row({ id: "t3", status: "failed" })]);
    fireEvent.click(within(screen.getByRole("region", { name: "Transfers" })).getByRole("button", { name: "Close" }));
    expect(store.rows.map((r) => r.id)).toEqual(["t1"]);
  });
});

describe("the preview's transfers", () => {
  it("cancelling one of two sends to a device stops that one only", async () => {
    vi.useFakeTimers();
    const { createDemo } = await import("../../../src/preview/demo");
    const { client } = createDemo(false);
    const events: NodeEvent[] = [];
    await client.onEvent((e) => events.push(e));
    const older = client.sendFiles(PHONE, ["/a.bin"]);
    const newer = client.sendFiles(PHONE, ["/b.bin"]);
    vi.advanceTimersByTime(100);
    const ids = [...new Set(events.flatMap((e) => (e.event === "transfer_progress" ? [e.transfer_id] : [])))];
    expect(ids).toHaveLength(2);
    expect(await client.cancelTransfer(ids[0])).toBe(true);
    expect(await client.cancelTransfer("unknown")).toBe(false);
    vi.advanceTimersByTime(3000);
    await expect(older).rejects.toBe("cancelled");
    await newer;
    expect(events.filter((e) => e.event === "transfer_failed")).toEqual([
      { event: "transfer_failed", peer: PHONE, incoming: false, error: "cancelled", transfer_id: ids[0] },
    ]);
    expect(events.filter((e) => e.event === "transfer_done" && !e.incoming)).toMatchObject([
      { report: { transfer_id: ids[1] } },
    ]);
  });
});
