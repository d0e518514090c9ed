import { memo, useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import type { TransferRow } from "../../types";
import {
  FailureText,
  formatEta,
  formatRate,
  formatSize,
  Icon,
  readFailure,
  sayFailure,
  transferName,
  transferNameText,
} from "../../ui";
import { allEndedFor, barShare, FOLD_AFTER_MS, hasLingered, isStalled, STALL_MS } from "./dock";
import "./dock.css";

// What a row that is not moving waits for, in words: the device's state
// while a send has not started, "Reconnecting" once a transfer stands still.
export type WaitingText = (row: TransferRow) => string;

// The corner panel with the transfers of this session, both ways: each
// ended row stays a while (History keeps them all). It folds to its title
// on request, and by itself when a control it covers takes the focus.
export function TransfersDock({
  rows,
  onClear,
  onCancel,
  onRetry,
  onExpire,
  waiting,
  nameOf,
}: {
  rows: TransferRow[];
  onClear: () => void;
  onCancel: (row: TransferRow) => void;
  onRetry: (row: TransferRow) => void;
  onExpire: (rows: TransferRow[]) => void;
  waiting: WaitingText;
  nameOf: (device: string) => string;
}) {
  const t = useT();
  // "fold": folded by the person or by a control it covered; "open": opened
  // by the person after it folded itself; "auto": open while something
  // moves, folded a while after everything ended.
  const [mode, setMode] = useState<"auto" | "fold" | "open">("auto");
  const now = useClock(rows.length > 0);
  const folded = mode === "fold" || (mode === "auto" && allEndedFor(rows, now, FOLD_AFTER_MS));
  const ref = useDockSpace(rows.length > 0, folded);
  useFoldWhenCovering(ref, rows.length > 0 && !folded, () => setMode("fold"));
  // A new transfer opens the dock again.
  const count = rows.length;
  const seen = useRef(count);
  useEffect(() => {
    if (count > seen.current) setMode("auto");
    seen.current = count;
  }, [count]);
  const failed = rows.filter((r) => r.status === "failed").length;
  useEffect(() => {
    const gone = rows.filter((r) => hasLingered(r, now));
    if (gone.length > 0) onExpire(gone);
  }, [rows, now, onExpire]);
  if (rows.length === 0) return null;
  return (
    <section ref={ref} className={folded ? "dock folded" : "dock"} aria-live="polite" aria-label={t("transfers.title")}>
      <header className="dock-head">
        <h2>
          {t("transfers.title")}
          {folded && <span className="dock-count">{rows.length}</span>}
          {folded && failed > 0 && <span className="dock-count failed">{t("transfers.nFailed", { n: failed })}</span>}
        </h2>
        <button
          type="button"
          className="icon-btn"
          aria-expanded={!folded}
          aria-label={t(folded ? "transfers.expand" : "transfers.collapse")}
          title={t(folded ? "transfers.expand" : "transfers.collapse")}
          onClick={() => setMode(folded ? "open" : "fold")}
        >
          <Icon name={folded ? "chevronUp" : "chevronDown"} size={16} />
        </button>
        <button type="button" className="icon-btn" aria-label={t("ui.close")} onClick={onClear}>
          <Icon name="close" size={16} />
        </button>
      </header>
      {!folded && (
        <ul className="dock-rows">
          {rows.map((row, i) => (
            <DockRow
              key={row.caller || row.id || `row-${i}`}
              row={row}
              onCancel={onCancel}
              onRetry={onRetry}
              waiting={waiting}
              now={now}
              device={nameOf(row.peer)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

// The page keeps room below its last card for the dock, so that nothing
// stays hidden under it: the dock's height, while it shows, is --dock-space.
function useDockSpace(shown: boolean, folded: boolean) {
  const ref = useRef<HTMLElement>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: folding changes the dock's element, which is measured anew
  useEffect(() => {
    const root = document.documentElement;
    const dock = ref.current;
    if (!shown || !dock) return;
    const measure = () => root.style.setProperty("--dock-space", `${Math.ceil(dock.getBoundingClientRect().height)}px`);
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(dock);
    return () => {
      observer?.disconnect();
      root.style.removeProperty("--dock-space");
    };
  }, [shown, folded]);
  return ref;
}

// A control of the page that takes the focus under the open dock folds the
// dock: what a person types into or aims at is never behind it.
function useFoldWhenCovering(ref: { current: HTMLElement | null }, open: boolean, fold: () => void) {
  const latest = useRef(fold);
  latest.current = fold;
  useEffect(() => {
    if (!open) return;
    const onFocus = (e: FocusEvent) => {
      const dock = ref.current;
      const target = e.target;
      if (!dock || !(target instanceof Element) || dock.contains(target)) return;
      const a = dock.getBoundingClientRect();
      const b = target.getBoundingClientRect();
      const overlaps = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      if (overlaps) latest.current();
    };
    document.addEventListener("focusin", onFocus);
    return () => document.removeEventListener("focusin", onFocus);
  }, [ref, open]);
}

// The page's clock, a tick a second while the dock shows rows.
function useClock(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), STALL_MS / 6);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

// A row renders again only when its transfer, the clock or the waiting
// text changes: one report moves one row, not all thirty.
const DockRow = memo(function DockRow({
  row,
  onCancel,
  onRetry,
  waiting,
  now,
  device,
}: {
  row: TransferRow;
  onCancel: (row: TransferRow) => void;
  onRetry: (row: TransferRow) => void;
  waiting: WaitingText;
  now: number;
  device: string;
}) {
  const t = useT();
  const active = row.status === "active";
  // A send the node never started has no percentage and no sizes.
  const started = !row.pending;
  const pct = started ? barShare(row) : 0;
  const still = active && (row.pending || isStalled(row, now));
  let end = started && active ? <span className="dock-pct">{`${Math.floor(pct)}%`}</span> : null;
  if (row.status === "done") end = <Icon name="check" size={16} className="dock-ok" />;
  // A transfer someone stopped did not fail: it reads as History has it.
  const cancelled = row.status === "failed" && readFailure(row.error ?? "").kind === "cancelled";
  if (row.status === "failed") {
    end = cancelled ? (
      <span className="dock-cancelled">{t("hist.st.cancelled")}</span>
    ) : (
      <span className="dock-failed">{t("transfers.failed")}</span>
    );
  }
  let right = "";
  if (still) right = waiting(row);
  else if (active)
    right = [formatRate(row.bps), formatEta(row.done, row.total, row.bps)].filter((s) => s !== "").join(" ");
  if (row.status === "done") right = t("transfers.done");
  const sizes = `${formatSize(row.done)} / ${formatSize(row.total)}`;
  const shown = transferName(t, row.first ?? row.file, row.files);
  const name = transferNameText(shown);
  const said =
    row.status === "failed" && row.error
      ? sayFailure(t, row.error, { device, file: shown.more ? undefined : shown.name, feature: "file_transfer" })
      : null;
  return (
    <li className={`dock-row ${row.status}${still ? " waiting" : ""}${cancelled ? " cancelled" : ""}`}>
      <div className="dock-line">
        <span className="dock-name">{`${row.direction === "send" ? "↑" : "↓"} ${name}`}</span>
        {end}
        {active && row.direction === "send" && (
          <button type="button" className="icon-btn" aria-label={t("transfers.cancel")} onClick={() => onCancel(row)}>
            <Icon name="close" size={14} />
          </button>
        )}
      </div>
      <div className="dock-bar">
        <span style={{ transform: `scaleX(${pct / 100})` }} />
      </div>
      <div className="dock-line dock-numbers">
        {started && (
          <span>
            {row.resumed > 0 ? `${sizes} · ${t("transfers.resumed", { n: formatSize(row.resumed) })}` : sizes}
          </span>
        )}
        {right && <span>{right}</span>}
      </div>
      {row.savedAs && row.savedAs.length > 0 && (
        <p className="dock-saved">{t("transfers.savedAs", { name: row.savedAs.join(", ") })}</p>
      )}
      {said && (
        <div className="dock-error">
          <FailureText said={said} />
          {row.direction === "send" && (
            <button type="button" className="btn sm dock-retry" onClick={() => onRetry(row)}>
              <Icon name="sync" size={14} />
              <span>{t("fail.retry")}</span>
            </button>
          )}
        </div>
      )}
    </li>
  );
});
