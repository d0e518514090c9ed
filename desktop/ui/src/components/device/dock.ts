import type { TransferRow } from "../../types";

// The dock's rules of time and share: when a row leaves, when the dock folds,
// when a transfer reads as standing still.

// A transfer row's share done, 0 to 100; nothing to move counts as done.
export const percentOf = (done: number, total: number): number =>
  total > 0 ? Math.min(100, (done * 100) / total) : 100;

// The share a row's bar shows: what arrived, so a failed row with nothing
// known to have arrived shows an empty bar, not a full one.
export const barShare = (row: Pick<TransferRow, "done" | "total" | "status">): number =>
  row.status === "failed" && row.total <= 0 ? 0 : percentOf(row.done, row.total);

// How long an ended row stays in the dock (History keeps it): a finished one
// briefly, a failed one long enough to be read and sent again.
export const DONE_LINGER_MS = 10_000;
export const FAILED_LINGER_MS = 120_000;

// How long after the last of its transfers ended the dock folds to its
// title by itself, so that it covers nothing of the page; opened, the rows
// are there until they leave.
export const FOLD_AFTER_MS = 12_000;

// Whether every row has ended, the last at least `ms` ago.
export function allEndedFor(
  rows: readonly Pick<TransferRow, "status" | "endedAt">[],
  now: number,
  ms: number,
): boolean {
  if (rows.length === 0) return false;
  return rows.every((r) => r.status !== "active" && r.endedAt !== undefined && now - r.endedAt >= ms);
}

// Whether an ended row has stayed its while.
export function hasLingered(row: Pick<TransferRow, "status" | "endedAt">, now: number): boolean {
  if (row.status === "active" || row.endedAt === undefined) return false;
  return now - row.endedAt >= (row.status === "failed" ? FAILED_LINGER_MS : DONE_LINGER_MS);
}

// A transfer whose bytes have not moved for this long shows no rate and no
// time left: the last ones it had describe a transfer that is not running.
export const STALL_MS = 3000;

export const isStalled = (row: Pick<TransferRow, "movedAt">, now: number): boolean =>
  row.movedAt !== undefined && now - row.movedAt >= STALL_MS;
