import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import { setTransfers, cancelTransfer, sendFiles, selectTransfers } from "../../src/state/ducks/transfers";
import { nodeEvent } from "../../src/state/ducks/feed";
import { answerPairing, selectPairing, setPairing } from "../../src/state/ducks/prompts";
import { selectToasts, toast } from "../../src/state/ducks/toasts";
import { go, keepRoute, selectShownRoute } from "../../src/state/ducks/nav";
import { setNode } from "../../src/state/ducks/node";
import { createAppStore } from "../../src/state/store";
import { PAGES } from "../../src/state/routes";
import type { NodeEvent, TransferRow } from "../../src/types";
import { device, fakeClient, nodeState, PHONE } from "../support/pages-helpers";

const progress = (id: string, done: number): NodeEvent => ({
  event: "transfer_progress",
  transfer_id: id,
  peer: PHONE,
  direction: "send",
  current_file: "a.bin",
  files_done: 0,
  files_total: 1,
  bytes_done: done,
  bytes_total: 100,
  resumed_from: 0,
  bytes_per_sec: 10,
});
const storeOn = (client: Client) => createAppStore({ node: async () => client, now: () => 5000 });

describe("the store", () => {
  it("holds progress for the next frame, and applies it before any other action", () => {
    vi.useFakeTimers();
    const store = storeOn(fakeClient({}));
    const seen = vi.fn();
    store.subscribe(seen);
    store.dispatch(nodeEvent({ event: progress("t1", 10), at: 5, now: 5000 }));
    store.dispatch(nodeEvent({ event: progress("t1", 20), at: 5, now: 5000 }));
    expect(selectTransfers(store.getState())).toEqual([]);
    expect(seen).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(selectTransfers(store.getState()).map((r) => r.done)).toEqual([20]);
    store.dispatch(nodeEvent({ event: progress("t1", 30), at: 5, now: 5000 }));
    store.dispatch(setTransfers((rows: TransferRow[]) => rows.map((r) => ({ ...r, file: "seen" }))));
    expect(selectTransfers(store.getState()).map((r) => [r.done, r.file])).toEqual([[30, "seen"]]);
  });

  it("counts each store's toasts from 1, and takes each off after its time", () => {
    vi.useFakeTimers();
    const a = storeOn(fakeClient({}));
    const b = storeOn(fakeClient({}));
    a.dispatch(toast("one"));
    a.dispatch(toast("two", true));
    b.dispatch(toast("other"));
    expect(selectToasts(a.getState()).map((x) => [x.id, x.text, x.error])).toEqual([
      [1, "one", false],
      [2, "two", true],
    ]);
    expect(selectToasts(b.getState()).map((x) => x.id)).toEqual([1]);
    vi.advanceTimersByTime(3200);
    expect(selectToasts(a.getState()).map((x) => x.id)).toEqual([2]);
  });

  it("a send's row is pending until the node reports it, which tells the caller it started", async () => {
    let release = () => {};
    const client = fakeClient({
      sendFiles: (_device: string, _paths: string[]) => new Promise<void>((r) => (release = () => r())),
    });
    const store = storeOn(client);
    const started = vi.fn();
    const sent = store.dispatch(sendFiles(PHONE, ["/d/a.bin"], started));
    const [row] = selectTransfers(store.getState());
    expect(row).toMatchObject({ peer: PHONE, pending: true, status: "active", first: "a.bin" });
    store.dispatch(nodeEvent({ event: progress("t1", 10), at: 5, now: 5000 }));
    await vi.waitFor(() =>
      expect(selectTransfers(store.getState())[0]).toMatchObject({ id: "t1", caller: row.caller }),
    );
    await Promise.resolve();
    expect(started).toHaveBeenCalledWith(expect.objectContaining({ id: "t1", status: "active" }));
    expect(started.mock.calls[0][0].pending).toBeFalsy();
    release();
    expect(await sent).toBe(true);
  });

  it("a failed cancel is said as an error toast naming the device", async () => {
    const client = fakeClient({ cancelTransfer: () => Promise.reject("no such transfer") });
    const store = storeOn(client);
    store.dispatch(setNode(nodeState([device(PHONE, "Pixel")])));
    await store.dispatch(cancelTransfer({ id: "t1", peer: PHONE } as TransferRow));
    expect(selectToasts(store.getState()).map((x) => [x.text, x.error, x.detail])).toEqual([
      ["That did not work with Pixel. Try again.", true, "no such transfer"],
    ]);
  });

  it("an answered pairing is hidden before the node hears the answer", async () => {
    const order: string[] = [];
    const store = storeOn(
      fakeClient({ respondPairing: async (id: number, accept: boolean) => void order.push(`respond ${id} ${accept}`) }),
    );
    const request = {
      id: 7,
      sas: "1",
      peer: { device_id: "P", device_type: "phone", platform: "android", device_name: "P" },
    } as const;
    store.dispatch(setPairing(request));
    store.subscribe(() => order.push(`pairing ${JSON.stringify(selectPairing(store.getState()))}`));
    await store.dispatch(answerPairing(request, false));
    expect(order).toEqual(["pairing null", "respond 7 false"]);
  });

  it("shows the first device in place of welcome, and keeps the route in step", () => {
    const store = storeOn(fakeClient({}));
    expect(selectShownRoute(store.getState())).toEqual({ page: "welcome" });
    store.dispatch(setNode(nodeState([device(PHONE, "Pixel")])));
    expect(selectShownRoute(store.getState())).toEqual({ page: "device", id: PHONE });
    expect(store.getState().nav.route).toEqual({ page: "welcome" });
    store.dispatch(keepRoute());
    expect(store.getState().nav.route).toEqual({ page: "device", id: PHONE });
    store.dispatch(go({ page: "device", id: "GONE" }));
    expect(selectShownRoute(store.getState())).toEqual({ page: "welcome" });
  });
});

describe("the route table", () => {
  it("names each page once, the sidebar's order within a place being the palette's", () => {
    const pages = PAGES.map((p) => p.page);
    expect(new Set(pages).size).toBe(pages.length);
    expect(PAGES.filter((p) => p.place === "footer").map((p) => p.page)).toEqual(["history", "activity", "settings"]);
    expect(PAGES.filter((p) => p.palette).map((p) => p.page)).not.toContain("settings");
  });
});
