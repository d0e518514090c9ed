import { describe, expect, it, vi } from "vitest";
import type { NodeEvent, PairingRequest } from "../../src/types";
import { createDemo, demoWorld, resetDemoForTests } from "../../src/preview/demo";
import { LAPTOP, PHONE } from "../../src/preview/demo-data";
import type { TransferRecord } from "../../src/types";
import { createPreviewShellClient, previewShellClient } from "../../src/preview/shell-prefs-demo";

describe("the demo client", () => {
  it("starts with two devices, none with ?fresh, and says it is a demo", async () => {
    const s = await createDemo(false).client.getState();
    expect(s.demo).toBe(true);
    expect(s.devices.map((d) => [d.display_name, d.state, d.transport])).toEqual([
      ["Galaxy S26", "CONNECTED", "quic"],
      ["My-Laptop", "DISCONNECTED", null],
    ]);
    expect(s.devices[0].grants).toMatchObject({ file_transfer: "allow", camera: "deny", cert_move: "ask" });
    expect((await createDemo(true).client.getState()).devices).toEqual([]);
  });

  it("fires its start-up events once, 1,500 ms after the first subscription", async () => {
    vi.useFakeTimers();
    const { client } = createDemo(false);
    const first: NodeEvent[] = [];
    const second: NodeEvent[] = [];
    await client.onEvent((e) => first.push(e));
    await client.onEvent((e) => second.push(e));
    vi.advanceTimersByTime(1499);
    expect(first).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(first.map((e) => e.event)).toEqual([
      "notification_received",
      "notification_received",
      "notification_received",
      "transfer_done",
      "backup_received",
    ]);
    vi.advanceTimersByTime(10_000);
    expect(second).toHaveLength(5);
  });

  it("simulates a send in fifteen steps ending in transfer_done", async () => {
    vi.useFakeTimers();
    const { client, onNodeEvent } = createDemo(false);
    const seen: NodeEvent[] = [];
    await onNodeEvent((e) => seen.push(e));
    // As the node's, the call ends with the transfer.
    const sending = client.sendFiles(PHONE, ["C:\\a\\b.mp4", "/c/d.txt"]);
    vi.advanceTimersByTime(15 * 90);
    await sending;
    expect(seen.map((e) => e.event)).toEqual([...Array(15).fill("transfer_progress"), "transfer_done"]);
    const last = seen[14] as Extract<NodeEvent, { event: "transfer_progress" }>;
    expect([last.current_file, last.files_done, last.bytes_done, last.bytes_total]).toEqual([
      "b.mp4",
      2,
      50_331_648,
      50_331_648,
    ]);
    expect((seen[0] as Extract<NodeEvent, { event: "transfer_progress" }>).files_done).toBe(0);
  });

  it("answers a pairing offer with a request 6 s later and pairs when accepted", async () => {
    vi.useFakeTimers();
    const { client, onNodeEvent } = createDemo(false);
    const asks: PairingRequest[] = [];
    const events: NodeEvent[] = [];
    await client.onPairingRequest((p) => asks.push(p));
    await onNodeEvent((e) => events.push(e));
    const offer = await client.createPairingOffer();
    expect(offer.code).toBe("482 913");
    expect(offer.svg.match(/<rect /g)!.length).toBe(
      1 + Array.from({ length: 441 }, (_, i) => i).filter((i) => (i * 7919) % 13 < 6).length,
    );
    vi.advanceTimersByTime(6000);
    expect(asks.map((a) => [a.id, a.sas, a.peer.device_name])).toEqual([[1, "482 915", "Pixel 10"]]);
    await client.respondPairing(1, true);
    expect(events.map((e) => e.event)).toEqual(["paired"]);
  });

  it("blocking makes a device BLOCKED and unblocking DISCONNECTED", async () => {
    const { client } = createDemo(false);
    await client.setBlocked(PHONE, true);
    expect((await client.getState()).devices[0].state).toBe("BLOCKED");
    await client.setBlocked(PHONE, false);
    expect((await client.getState()).devices[0].state).toBe("DISCONNECTED");
  });

  it("short queries find every hit; the laptop is offline", async () => {
    vi.useFakeTimers();
    const { client } = createDemo(false);
    const all = client.search("re");
    const some = client.search("lease");
    vi.advanceTimersByTime(500);
    const hits = (r: Awaited<typeof all>) => r.map((d) => d.results?.hits.length ?? null);
    expect(hits(await all)).toEqual([2, 1, null]);
    expect(hits(await some)).toEqual([1, 0, null]);
    expect((await all)[2]).toMatchObject({ device: LAPTOP, error: "device is offline" });
  });

  it("keeps a presence lock of 60 s by default, cancels only running answers", async () => {
    vi.useFakeTimers();
    const { client } = createDemo(false);
    expect(await client.setPresenceLock(PHONE, null)).toEqual({ device: PHONE, grace_secs: 60 });
    expect(await client.setPresenceLock(null, 30)).toBeNull();
    const done: unknown[] = [];
    await client.onAiDone((d) => done.push(d));
    expect(await client.aiCancel("none")).toBe(false);
    expect(done).toEqual([]);
    await client.aiChat("c1", "openai", [{ role: "user", content: "hello" }], null);
    vi.advanceTimersByTime(70);
    expect(await client.aiCancel("c1")).toBe(true);
    expect(done).toEqual([{ id: "c1", error: null, stop: "cancelled" }]);
  });
});

describe("the demo camera", () => {
  it("refuses to start in a browser, and nothing arrives for a camera session", async () => {
    vi.useFakeTimers();
    const { client } = createDemo(false);
    const seen: unknown[] = [];
    await client.onCameraFrame((f) => seen.push(f));
    await client.onSessionEnded((e) => seen.push(e));
    await expect(client.cameraStart(PHONE)).rejects.toBe("Camera preview needs the desktop app");
    vi.advanceTimersByTime(10_000);
    expect(seen).toEqual([]);
    await expect(client.cameraStop("cam-1")).resolves.toBeUndefined();
  });
});

describe("the preview's page hooks", () => {
  it("play a node event to every subscriber and put a history in place of the made-up one", async () => {
    resetDemoForTests();
    const seen: NodeEvent[] = [];
    await demoWorld().onNodeEvent((e) => seen.push(e));
    const progress: NodeEvent = {
      event: "transfer_progress",
      transfer_id: "t1",
      peer: PHONE,
      direction: "receive",
      current_file: "a.jpg",
      files_done: 0,
      files_total: 2,
      bytes_done: 10,
      bytes_total: 20,
      resumed_from: 0,
      bytes_per_sec: 5,
    };
    window.dispatchEvent(new CustomEvent("vhb-demo-node-event", { detail: progress }));
    window.dispatchEvent(new CustomEvent("vhb-demo-node-event", { detail: "not an event" }));
    expect(seen).toEqual([progress]);
    expect(seen[0]).not.toBe(progress);

    const prefs = previewShellClient();
    const record: TransferRecord = {
      id: "h-00000000000000ff",
      transfer_id: "t1",
      direction: "receive",
      peer: PHONE,
      peer_name: "Galaxy S26",
      files: [{ name: "a.jpg", path: "C:\\a.jpg", size: 10 }],
      file_count: 2,
      bytes: 20,
      status: "done",
      error: null,
      started_at: 1,
      finished_at: 2,
      resumed_bytes: 0,
    };
    window.dispatchEvent(new CustomEvent("vhb-demo-history", { detail: [record] }));
    expect(await prefs.history()).toEqual([record]);
    expect(await prefs.historyStatus()).toEqual({ enabled: true, entries: 1 });
    resetDemoForTests();
  });
});

describe("the preview's history and shell preferences", () => {
  it("refuses to open runnable files and shortcuts without a modifier", async () => {
    const prefs = createPreviewShellClient(createDemo(false));
    await expect(prefs.openFile("C:\\x\\setup.EXE")).rejects.toBe("runnable");
    await expect(prefs.openFile("C:\\x\\photo.JPG")).resolves.toBeUndefined();
    const view = await prefs.shellPrefs();
    await expect(prefs.setShellPrefs({ ...view, shortcut: "Shift+B" })).rejects.toBe(
      "add Ctrl, Alt or Win/Cmd to the shortcut",
    );
    expect((await prefs.setShellPrefs({ ...view, shortcut: "Alt+B", lang: "de" })).lang).toBe("de");
  });

  it("records the demo's finished sends while on, and forgets all when switched off", async () => {
    vi.useFakeTimers();
    const world = createDemo(false);
    const prefs = createPreviewShellClient(world);
    expect((await prefs.historyStatus()).entries).toBe(8);
    const sending = world.client.sendFiles(PHONE, ["/a.txt"]);
    vi.advanceTimersByTime(15 * 90);
    await sending;
    expect((await prefs.history())[0]).toMatchObject({ direction: "send", peer: PHONE, status: "done", file_count: 1 });
    expect(await prefs.setHistoryEnabled(false)).toBe(false);
    expect(await prefs.historyStatus()).toEqual({ enabled: false, entries: 0 });
  });
});
