import type { MessageKey } from "../i18n/translate";
import type { NodeEvent, TransferSummary } from "../types";
import type { ActivityEntry, ActiveUse, BackupSeen, FindAlert, InboxEntry, ShareState, TransferRow } from "../types";
import { baseName } from "../ui/format";
import type { About } from "../ui/failure";

// What the node's events change, as plain data and pure functions, so that
// each change is made from the previous value and nothing is lost.

export interface EventSlices {
  transfers: TransferRow[];
  shares: Record<string, ShareState>;
  activity: ActivityEntry[];
  active: ActiveUse[];
  paired: string | null;
  notifications: InboxEntry[];
  unread: number;
  findAlert: FindAlert | null;
  backups: Record<string, BackupSeen>;
  backupProgress: Record<string, { done: number; total: number }>;
  notificationSeq: number;
}

export const emptySlices = (): EventSlices => ({
  transfers: [],
  shares: {},
  activity: [],
  active: [],
  paired: null,
  notifications: [],
  unread: 0,
  findAlert: null,
  backups: {},
  backupProgress: {},
  notificationSeq: 0,
});

export const MAX_TRANSFERS = 30;
export const MAX_ACTIVITY = 200;
export const MAX_INBOX = 100;

// What an event asks of the holder besides its slices: a toast (a text key
// and its values) or a fresh state read.
export interface EventEffects {
  // `device` names the device id whose name fills {device}; `detail` goes
  // behind "Details".
  toast?: { key: MessageKey; vars?: Record<string, string | number>; error: boolean; device?: string; detail?: string };
  // A failure the back end reported, to be said in words.
  failure?: { text: string; about?: About };
  refresh?: boolean;
}

function addActivity(s: EventSlices, entry: ActivityEntry): EventSlices {
  return { ...s, activity: [entry, ...s.activity].slice(0, MAX_ACTIVITY) };
}

// A send this window asked for, before the node reports anything of it.
export function pendingSend(caller: string, peer: string, paths: readonly string[], now: number): TransferRow {
  return {
    id: caller,
    caller,
    peer,
    direction: "send",
    file: "",
    first: paths[0] ? baseName(paths[0]) : undefined,
    done: 0,
    total: 0,
    bps: 0,
    resumed: 0,
    status: "active",
    files: paths.length,
    pending: true,
    movedAt: now,
    paths: [...paths],
  };
}

export const addPendingSend = (s: EventSlices, row: TransferRow): EventSlices => ({
  ...s,
  transfers: [row, ...s.transfers].slice(0, MAX_TRANSFERS),
});

// The end of a send this window asked for: one the node never started
// fails with the back end's text (or goes, when it ended well without a
// report); a started one has its own events, unless they never came.
export function settleSend(s: EventSlices, caller: string, error: string | null, now = Date.now()): EventSlices {
  const ended = (r: TransferRow): TransferRow | null => {
    if (r.caller !== caller || r.status !== "active") return r;
    if (error !== null) return { ...r, status: "failed", error, endedAt: now };
    return r.pending ? null : r;
  };
  return { ...s, transfers: s.transfers.map(ended).filter((r): r is TransferRow => r !== null) };
}

// The oldest send of this window to that device that the node has not
// started yet: the node reports sends in the order they were asked for.
function waitingSend(rows: readonly TransferRow[], peer: string): number {
  for (let i = rows.length - 1; i >= 0; i--) {
    if (rows[i].pending && rows[i].status === "active" && rows[i].peer === peer) return i;
  }
  return -1;
}

function mergeRow(
  rows: TransferRow[],
  row: TransferRow,
  keepFile: boolean,
  cap: number | null,
  now: number,
): TransferRow[] {
  const i = rows.findIndex((r) => r.id === row.id);
  const fresh: TransferRow = {
    ...row,
    first: row.file || undefined,
    movedAt: now,
    ...(row.status === "active" ? {} : { endedAt: now }),
  };
  // A new transfer to a device this window is sending to takes the place of
  // the oldest waiting send (a repeated send of the same files has an old,
  // ended transfer's id).
  const waiting = row.direction === "send" && (i < 0 || rows[i].status !== "active") ? waitingSend(rows, row.peer) : -1;
  if (waiting >= 0) {
    const asked = rows[waiting];
    const started: TransferRow = {
      ...fresh,
      caller: asked.caller,
      first: asked.first ?? fresh.first,
      paths: asked.paths,
    };
    return rows.flatMap((r, j) => (j === waiting ? [started] : j === i ? [] : [r]));
  }
  if (i < 0) {
    const next = [fresh, ...rows];
    return cap === null ? next : next.slice(0, cap);
  }
  const old = rows[i];
  const merged: TransferRow = {
    ...old,
    ...row,
    first: old.first ?? fresh.first,
    movedAt: row.done !== old.done || old.movedAt === undefined ? now : old.movedAt,
  };
  if (keepFile) merged.file = old.file;
  if (old.status === "done") merged.status = "done";
  // A transfer that failed and then reports again was taken up again.
  if (old.status === "failed" && row.status === "active") {
    delete merged.error;
    delete merged.endedAt;
  }
  if (merged.status !== "active" && old.status === "active") merged.endedAt = now;
  if (merged.status !== "active" && merged.endedAt === undefined) merged.endedAt = now;
  return rows.map((r, j) => (j === i ? merged : r));
}

// The names a received transfer's files were saved under, where the node had
// to give them another (a file of that name was there already): from the
// node's list when it gives one, else the one file's saved name against the
// name it came with.
function withSavedAs(row: TransferRow, report: TransferSummary): TransferRow {
  const renamed = report.renamed?.filter((x) => x.saved_as !== x.name).map((x) => baseName(x.saved_as));
  if (renamed && renamed.length > 0) return { ...row, savedAs: renamed };
  if (report.files !== 1 || report.saved_paths.length !== 1 || !row.first) return row;
  const saved = baseName(report.saved_paths[0]);
  return saved !== baseName(row.first) ? { ...row, savedAs: [saved] } : row;
}

// `now` is the page's clock in milliseconds, for the rows' stillness.
export function applyEvent(s: EventSlices, e: NodeEvent, at: number, now = at * 1000): EventSlices {
  switch (e.event) {
    case "share_progress":
      return {
        ...s,
        shares: { ...s.shares, [e.id]: { sent: e.sent, total: e.total, status: "sending", error: null } },
      };
    case "share_finished": {
      const earlier = s.shares[e.id];
      return {
        ...s,
        shares: {
          ...s.shares,
          [e.id]: {
            sent: e.bytes,
            total: earlier ? earlier.total : e.bytes,
            status: e.ok ? "done" : "ended",
            error: e.error ?? null,
          },
        },
      };
    }
    case "transfer_progress":
      return {
        ...s,
        transfers: mergeRow(
          s.transfers,
          {
            id: e.transfer_id,
            peer: e.peer,
            direction: e.direction,
            file: e.current_file ?? "",
            done: e.bytes_done,
            total: e.bytes_total,
            bps: e.bytes_per_sec ?? 0,
            resumed: e.resumed_from ?? 0,
            status: "active",
            files: e.files_total,
          },
          false,
          MAX_TRANSFERS,
          now,
        ),
      };
    case "transfer_done": {
      const r = e.report;
      let transfers = mergeRow(
        s.transfers,
        {
          id: r.transfer_id ?? "",
          peer: e.peer,
          direction: e.incoming ? "receive" : "send",
          file: "",
          done: r.bytes,
          total: r.bytes,
          bps: 0,
          resumed: r.resumed_bytes,
          status: "done",
          files: r.files,
        },
        true,
        null,
        now,
      );
      if (e.incoming) {
        transfers = transfers.map((row) => (row.id === (r.transfer_id ?? "") ? withSavedAs(row, r) : row));
      }
      const next = { ...s, transfers };
      return e.incoming
        ? addActivity(next, { at, kind: "recv", vars: { from: e.peer, n: r.files }, paths: r.saved_paths })
        : next;
    }
    case "transfer_failed": {
      // With the transfer's id only its own row fails; without one, every
      // active row of that device (the id is unknown for some receives).
      const id = e.transfer_id;
      const hit = (r: TransferRow) => r.status === "active" && (id ? r.id === id : r.peer === e.peer);
      // What really arrived, when the node says: the sender's own count runs
      // ahead of the receiver's by what was in flight.
      const arrived = typeof e.bytes_done === "number" ? { done: e.bytes_done } : {};
      return {
        ...s,
        transfers: s.transfers.map((r) =>
          hit(r) ? { ...r, ...arrived, status: "failed", error: e.error, endedAt: now, bps: 0 } : r,
        ),
      };
    }
    case "paired":
      return {
        ...addActivity(s, { at, kind: "paired", vars: { name: e.device.device_name } }),
        paired: e.device.device_name,
      };
    case "url_received":
      return addActivity(s, { at, kind: "url", vars: { from: e.from, url: e.url } });
    case "clipboard_received":
      return addActivity(s, { at, kind: "clip", vars: { from: e.from, kind: e.kind } });
    case "drop_received":
      return addActivity(s, { at, kind: "drop", vars: { from: e.from, n: e.items } });
    case "continue_received":
      return addActivity(s, { at, kind: "continue", vars: { from: e.from } });
    case "notification_received": {
      const n = e.notification;
      const next = addActivity(s, { at, kind: "notify", vars: { from: e.from, app: n.app, title: n.title ?? "" } });
      const id = next.notificationSeq + 1;
      const kept = next.notifications.filter((x) => !(n.key && x.from === e.from && x.n.key === n.key));
      return {
        ...next,
        notificationSeq: id,
        unread: next.unread + 1,
        notifications: [{ id, from: e.from, n, at }, ...kept].slice(0, MAX_INBOX),
      };
    }
    case "notification_dismissed":
      return { ...s, notifications: s.notifications.filter((x) => !(x.from === e.from && x.n.key === e.key)) };
    case "cert_received":
      return addActivity(s, { at, kind: "cert", vars: { from: e.from, subject: e.subject, ca: e.ca } });
    case "backup_received":
      return {
        ...addActivity(s, {
          at,
          kind: "backup",
          vars: { from: e.from, saved: e.saved, skipped: e.skipped },
          folder: e.folder,
        }),
        backups: {
          ...s.backups,
          [e.from]: { saved: e.saved, skipped: e.skipped, bytes: e.bytes, folder: e.folder, at },
        },
      };
    case "backup_progress":
      return { ...s, backupProgress: { ...s.backupProgress, [e.peer]: { done: e.done, total: e.total } } };
    case "find_requested":
      return {
        ...addActivity(s, { at, kind: "find", vars: { from: e.from } }),
        findAlert: { from: e.from, ring: e.ring, locate: e.locate, message: e.message, at },
      };
    case "sync_completed":
      return addActivity(s, {
        at,
        kind: e.incoming ? "syncIn" : "sync",
        vars: { from: e.peer, folder: e.folder, sent: e.sent, received: e.received, conflicts: e.conflicts.length },
      });
    case "snippets_synced":
      return e.changed > 0 ? addActivity(s, { at, kind: "snippets", vars: { from: e.peer, n: e.changed } }) : s;
    case "screen_locked":
      return e.by
        ? addActivity(s, { at, kind: "lockedBy", vars: { from: e.by } })
        : addActivity(s, { at, kind: "locked", vars: { reason: e.reason } });
    case "search_served":
      return addActivity(s, { at, kind: "searched", vars: { from: e.from, n: e.hits } });
    case "feature_refused":
      return addActivity(s, { at, kind: "refused", vars: { from: e.from, feature: e.feature, reason: e.reason } });
    case "remote_input_active":
    case "camera_active": {
      const cap = e.event === "camera_active" ? "camera" : "remote_input";
      const others = s.active.filter((a) => !(a.cap === cap && a.from === e.from));
      return { ...s, active: e.active ? [...others, { cap, from: e.from }] : others };
    }
    case "shared_file_served":
      return addActivity(s, { at, kind: "served", vars: { from: e.from, path: e.path } });
    default:
      return s;
  }
}

// What this PC says when it could not carry out another device's request.
const HERE_FAILED: Record<string, MessageKey> = {
  lock_screen: "fail.hereLock",
  url: "fail.hereLink",
  continue: "fail.hereContinue",
  find_device: "fail.hereFind",
};

export function eventEffects(e: NodeEvent): EventEffects {
  switch (e.event) {
    case "paired":
    case "device_state":
    case "session_up":
    case "session_down":
      return { refresh: true };
    case "pairing_failed":
      return { failure: { text: e.reason } };
    case "cert_received":
      return {
        toast: {
          key: e.already ? "cert.receivedAlready" : "cert.received",
          vars: { subject: e.subject, ca: e.ca },
          error: false,
        },
      };
    case "feature_refused": {
      // A request this PC took but could not carry out (no screen locker, no
      // browser): said here too, as the asking side hears of it.
      if (!/^(could not\b|this device cannot ring)/.test(e.reason)) return {};
      return {
        toast: {
          key: HERE_FAILED[e.feature] ?? "fail.hereOther",
          vars: { feature: e.feature },
          error: true,
          device: e.from,
          detail: e.reason,
        },
      };
    }
    case "sync_completed":
      return e.incoming && e.conflicts.length > 0
        ? { toast: { key: "sync.conflictsToast", vars: { folder: e.folder, n: e.conflicts.length }, error: false } }
        : {};
    default:
      return {};
  }
}

export const TOAST_MS = 3200;
export const ERROR_TOAST_MS = 6000;
