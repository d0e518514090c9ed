// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { NodeEvent, PhoneNotification } from "../../src/types";
import {
  addPendingSend,
  applyEvent,
  emptySlices,
  eventEffects,
  pendingSend,
  settleSend,
  type EventSlices,
} from "../../src/state/events";
import type { TransferRow } from "../../src/types";

const A = "AAAAA-11111-22222-33333-44444-5";
const B = "BBBBB-11111-22222-33333-44444-5";
const AT = 1_800_000_000;
const run = (events: NodeEvent[], from: EventSlices = emptySlices()) =>
  events.reduce((s, e) => applyEvent(s, e, AT), from);

const progress = (id: string, peer = A, done = 10): NodeEvent => ({
  event: "transfer_progress",
  transfer_id: id,
  peer,
  direction: "send",
  current_file: "a.txt",
  files_done: 0,
  files_total: 2,
  bytes_done: done,
  bytes_total: 100,
  resumed_from: 0,
  bytes_per_sec: 5,
});
const finished = (id: string, incoming = false, peer = A): NodeEvent => ({
  event: "transfer_done",
  peer,
  incoming,
  report: { transfer_id: id, files: 2, bytes: 100, resumed_bytes: 3, elapsed_ms: 10, saved_paths: ["/d/a.txt"] },
});
const note = (key: string | null, from = A): NodeEvent => ({
  event: "notification_received",
  from,
  notification: {
    app: "Chat",
    app_id: "c",
    title: "Hi",
    body: "there",
    category: null,
    key,
    posted_at: 1,
    can_reply: true,
  } as PhoneNotification,
});

describe("node events", () => {
  // Each kind the holder reads, with the activity entry it adds (or none).
  it.each<[NodeEvent, unknown]>([
    [
      { event: "url_received", from: A, url: "https://x.example" },
      { kind: "url", vars: { from: A, url: "https://x.example" } },
    ],
    [
      { event: "clipboard_received", from: A, kind: "html" },
      { kind: "clip", vars: { from: A, kind: "html" } },
    ],
    [
      { event: "drop_received", from: A, items: 3 },
      { kind: "drop", vars: { from: A, n: 3 } },
    ],
    [
      { event: "continue_received", from: A },
      { kind: "continue", vars: { from: A } },
    ],
    [
      {
        event: "paired",
        device: { device_id: B, device_type: "phone", platform: "android", device_name: "Pixel" },
        sas: "1",
      },
      { kind: "paired", vars: { name: "Pixel" } },
    ],
    [finished("t", true), { kind: "recv", vars: { from: A, n: 2 }, paths: ["/d/a.txt"] }],
    [note("k"), { kind: "notify", vars: { from: A, app: "Chat", title: "Hi" } }],
    [
      { event: "shared_file_served", from: A, path: "x/y.pdf" },
      { kind: "served", vars: { from: A, path: "x/y.pdf" } },
    ],
    [
      { event: "cert_received", from: A, subject: "S", ca: "C", path: "/p", replaced: null, already: false },
      { kind: "cert", vars: { from: A, subject: "S", ca: "C" } },
    ],
    [
      { event: "backup_received", from: A, saved: 4, skipped: 5, bytes: 9, folder: "/b" },
      { kind: "backup", vars: { from: A, saved: 4, skipped: 5 }, folder: "/b" },
    ],
    [
      { event: "find_requested", from: A, ring: true, locate: false, message: null },
      { kind: "find", vars: { from: A } },
    ],
    [
      {
        event: "sync_completed",
        peer: A,
        incoming: false,
        folder: "W",
        sent: 1,
        received: 2,
        deleted: 0,
        conflicts: ["x"],
      },
      { kind: "sync", vars: { from: A, folder: "W", sent: 1, received: 2, conflicts: 1 } },
    ],
    [
      {
        event: "sync_completed",
        peer: A,
        incoming: true,
        folder: "W",
        sent: 1,
        received: 2,
        deleted: 0,
        conflicts: [],
      },
      { kind: "syncIn", vars: { from: A, folder: "W", sent: 1, received: 2, conflicts: 0 } },
    ],
    [
      { event: "snippets_synced", peer: A, changed: 2 },
      { kind: "snippets", vars: { from: A, n: 2 } },
    ],
    [{ event: "snippets_synced", peer: A, changed: 0 }, null],
    [
      { event: "screen_locked", by: A, reason: "asked" },
      { kind: "lockedBy", vars: { from: A } },
    ],
    [
      { event: "screen_locked", reason: "phone left" },
      { kind: "locked", vars: { reason: "phone left" } },
    ],
    [
      { event: "search_served", from: A, hits: 7 },
      { kind: "searched", vars: { from: A, n: 7 } },
    ],
    [
      { event: "feature_refused", from: A, feature: "print", reason: "no" },
      { kind: "refused", vars: { from: A, feature: "print", reason: "no" } },
    ],
    [finished("t", false), null],
    [{ event: "device_state", device: A } as NodeEvent, null],
    [{ event: "print_received" } as unknown as NodeEvent, null],
  ])("%j adds %j", (event, entry) => {
    const s = run([event]);
    expect(s.activity).toEqual(entry === null ? [] : [{ at: AT, ...(entry as object) }]);
  });

  it.each<[NodeEvent, ReturnType<typeof eventEffects>]>([
    [
      {
        event: "paired",
        device: { device_id: B, device_type: "phone", platform: "android", device_name: "P" },
        sas: "1",
      },
      { refresh: true },
    ],
    [{ event: "device_state" } as NodeEvent, { refresh: true }],
    [{ event: "session_up", transport: "quic" } as NodeEvent, { refresh: true }],
    [{ event: "session_down" } as NodeEvent, { refresh: true }],
    [{ event: "pairing_failed", reason: "code expired" }, { failure: { text: "code expired" } }],
    [
      { event: "cert_received", from: A, subject: "S", ca: "C", path: "", replaced: null, already: true },
      { toast: { key: "cert.receivedAlready", vars: { subject: "S", ca: "C" }, error: false } },
    ],
    [
      { event: "cert_received", from: A, subject: "S", ca: "C", path: "", replaced: null, already: false },
      { toast: { key: "cert.received", vars: { subject: "S", ca: "C" }, error: false } },
    ],
    [
      {
        event: "sync_completed",
        peer: A,
        incoming: true,
        folder: "W",
        sent: 0,
        received: 0,
        deleted: 0,
        conflicts: ["a", "b"],
      },
      { toast: { key: "sync.conflictsToast", vars: { folder: "W", n: 2 }, error: false } },
    ],
    [
      {
        event: "sync_completed",
        peer: A,
        incoming: false,
        folder: "W",
        sent: 0,
        received: 0,
        deleted: 0,
        conflicts: ["a"],
      },
      {},
    ],
    [{ event: "url_received", from: A, url: "u" }, {}],
  ])("%j asks for %j", (event, effects) => expect(eventEffects(event)).toEqual(effects));

  it("a paired device is reported once for the root", () => {
    expect(
      run([
        {
          event: "paired",
          device: { device_id: B, device_type: "phone", platform: "android", device_name: "Pixel" },
          sas: "1",
        },
      ]).paired,
    ).toBe("Pixel");
  });

  it("progress starts a row in front and merges later events", () => {
    const s = run([progress("t1"), progress("t2"), progress("t1", A, 60)]);
    expect(s.transfers.map((r) => [r.id, r.done])).toEqual([
      ["t2", 10],
      ["t1", 60],
    ]);
    expect(s.transfers[1]).toEqual<TransferRow>({
      id: "t1",
      peer: A,
      direction: "send",
      file: "a.txt",
      done: 60,
      total: 100,
      bps: 5,
      resumed: 0,
      status: "active",
      files: 2,
      first: "a.txt",
      movedAt: AT * 1000,
    });
  });

  it("the 31st transfer pushes the oldest out; one first seen done drops nothing", () => {
    const s = run(Array.from({ length: 31 }, (_, i) => progress(`t${i}`)));
    expect(s.transfers).toHaveLength(30);
    expect(s.transfers.at(-1)!.id).toBe("t1");
    expect(run([finished("late")], s).transfers).toHaveLength(31);
  });

  it("done keeps the file name; a progress event after done does not revive the row", () => {
    const s = run([progress("t1"), finished("t1"), progress("t1", A, 20)]);
    expect(s.transfers).toHaveLength(1);
    expect(s.transfers[0]).toMatchObject({ status: "done", file: "a.txt", done: 20, resumed: 0 });
    expect(run([finished("t9", true)]).transfers[0]).toMatchObject({
      file: "",
      direction: "receive",
      bps: 0,
      resumed: 3,
      status: "done",
      files: 2,
    });
  });

  it("a failure with the transfer's id fails that row only", () => {
    const s = run([
      progress("t1"),
      progress("t2"),
      progress("t3", B),
      { event: "transfer_failed", peer: A, incoming: false, error: "disk full", transfer_id: "t2" },
    ]);
    expect(s.transfers.map((r) => [r.id, r.status])).toEqual([
      ["t3", "active"],
      ["t2", "failed"],
      ["t1", "active"],
    ]);
    expect(s.transfers[1].error).toBe("disk full");
  });

  it("a failure without an id fails every active row of that device", () => {
    const s = run([
      progress("t1"),
      progress("t2"),
      finished("t2"),
      progress("t3"),
      progress("t4", B),
      { event: "transfer_failed", peer: A, incoming: true, error: "lost" },
    ]);
    expect(s.transfers.map((r) => [r.id, r.status])).toEqual([
      ["t4", "active"],
      ["t3", "failed"],
      ["t2", "done"],
      ["t1", "failed"],
    ]);
  });

  it("the first report of a new transfer to a device takes over the oldest send asked of it, in its place", () => {
    let s = addPendingSend(emptySlices(), pendingSend("c1", A, ["/home/me/Project", "/home/me/b.txt"], 5));
    s = addPendingSend(s, pendingSend("c2", A, ["/home/me/later.bin"], 6));
    s = addPendingSend(s, pendingSend("c3", B, ["/x.bin"], 7));
    expect(s.transfers.map((r) => [r.id, r.pending, r.first])).toEqual([
      ["c3", true, "x.bin"],
      ["c2", true, "later.bin"],
      ["c1", true, "Project"],
    ]);
    s = run([progress("t1")], s);
    expect(s.transfers.map((r) => [r.id, r.caller, r.pending ?? false, r.first])).toEqual([
      ["c3", "c3", true, "x.bin"],
      ["c2", "c2", true, "later.bin"],
      ["t1", "c1", false, "Project"],
    ]);
    // A report of a transfer already shown is no new send.
    s = run([progress("t1", A, 50)], s);
    expect(s.transfers.filter((r) => r.pending).map((r) => r.id)).toEqual(["c3", "c2"]);
    // A repeated send of the same files comes under an ended transfer's id.
    s = run([finished("t1"), progress("t1", A, 5)], s);
    expect(s.transfers.map((r) => [r.id, r.caller, r.status])).toEqual([
      ["c3", "c3", "active"],
      ["t1", "c2", "active"],
    ]);
  });

  it("a send the node never started fails with the back end's text; one that ended well unreported goes", () => {
    let s = addPendingSend(emptySlices(), pendingSend("c1", A, ["/a"], 5));
    s = addPendingSend(s, pendingSend("c2", A, ["/b"], 5));
    s = settleSend(s, "c1", "io: /a: No such file or directory");
    expect(s.transfers.map((r) => [r.id, r.status, r.pending, r.error])).toEqual([
      ["c2", "active", true, undefined],
      ["c1", "failed", true, "io: /a: No such file or directory"],
    ]);
    s = settleSend(s, "c2", null);
    expect(s.transfers.map((r) => r.id)).toEqual(["c1"]);
  });

  it("a started send keeps the failure its events reported; one whose events never came fails with the call", () => {
    let s = addPendingSend(emptySlices(), pendingSend("c1", A, ["/a"], 5));
    s = run(
      [progress("t1"), { event: "transfer_failed", peer: A, incoming: false, error: "disk full", transfer_id: "t1" }],
      s,
    );
    expect(settleSend(s, "c1", "transfer: disk full").transfers[0]).toMatchObject({
      id: "t1",
      status: "failed",
      error: "disk full",
    });
    s = run([progress("t2")], addPendingSend(emptySlices(), pendingSend("c2", A, ["/a"], 5)));
    expect(settleSend(s, "c2", "session: closed").transfers[0]).toMatchObject({
      id: "t2",
      status: "failed",
      error: "session: closed",
    });
    expect(settleSend(s, "c2", null).transfers[0]).toMatchObject({ id: "t2", status: "active" });
  });

  it("a row's bytes moving marks the time; a report of the same bytes does not", () => {
    const at = (events: NodeEvent[], now: number, from = emptySlices()) =>
      events.reduce((s, e) => applyEvent(s, e, AT, now), from);
    let s = at([progress("t1", A, 10)], 1000);
    s = at([progress("t1", A, 10)], 5000, s);
    expect(s.transfers[0].movedAt).toBe(1000);
    s = at([progress("t1", A, 11)], 6000, s);
    expect(s.transfers[0].movedAt).toBe(6000);
  });

  it("a notification with a key replaces its older copy from the same device; one without never does", () => {
    const s = run([note("k"), note(null), note("k", B), note(null), note("k")]);
    expect(s.notifications.map((n) => [n.id, n.from, n.n.key])).toEqual([
      [5, A, "k"],
      [4, A, null],
      [3, B, "k"],
      [2, A, null],
    ]);
    expect(s.unread).toBe(5);
    const dismissed = run([{ event: "notification_dismissed", from: A, key: "k" }], s);
    expect(dismissed.notifications.map((n) => n.id)).toEqual([4, 3, 2]);
  });

  it("the inbox keeps 100 and the log 200", () => {
    const s = run(Array.from({ length: 205 }, () => note(null)));
    expect(s.notifications).toHaveLength(100);
    expect(s.activity).toHaveLength(200);
    expect(s.notifications[0].id).toBe(205);
  });

  it("share progress and its end", () => {
    const s = run([
      { event: "share_progress", id: "s", sent: 5, total: 50 },
      { event: "share_finished", id: "s", ok: true, bytes: 50 },
      { event: "share_finished", id: "u", ok: false, error: "cancelled", bytes: 0 },
    ]);
    expect(s.shares).toEqual({
      s: { sent: 50, total: 50, status: "done", error: null },
      u: { sent: 0, total: 0, status: "ended", error: "cancelled" },
    });
  });

  it("backups, their progress and the find alert", () => {
    const s = run([
      { event: "backup_progress", peer: A, done: 1, total: 9 },
      { event: "backup_received", from: A, saved: 4, skipped: 5, bytes: 9, folder: "/b" },
      { event: "find_requested", from: B, ring: true, locate: true, message: "here?" },
    ]);
    expect(s.backupProgress).toEqual({ [A]: { done: 1, total: 9 } });
    expect(s.backups).toEqual({ [A]: { saved: 4, skipped: 5, bytes: 9, folder: "/b", at: AT } });
    expect(s.findAlert).toEqual({ from: B, ring: true, locate: true, message: "here?", at: AT });
  });

  it("camera and input use: one entry per kind and device", () => {
    const s = run([
      { event: "camera_active", from: A, active: true },
      { event: "remote_input_active", from: A, active: true },
      { event: "camera_active", from: A, active: true },
      { event: "remote_input_active", from: A, active: false },
    ]);
    expect(s.active).toEqual([{ cap: "camera", from: A }]);
  });
});
