import { memo, useCallback, useEffect, useRef, useState } from "react";
import type { ViewContext } from "../../state/view-context";
import { errorText } from "../../client";
import { useT } from "../../i18n/i18n";
import type { TransferRow } from "../../state/events";
import { transfers as sends } from "../../state/transfers";
import { formatEta, formatRate, formatSize, Icon, transferName, transferNameText } from "../../ui";
import { isStalled, percentOf, STALL_MS } from "./logic";
import "./device.css";

// What a row that is not moving waits for, in words: the device's state
// while a send has not started, "Reconnecting" once a transfer stands still.
export type WaitingText = (row: TransferRow) => string;

// The corner panel with every transfer of this session, both ways.
export function TransfersDock({ rows, onClear, onCancel, waiting }: { rows: TransferRow[]; onClear: () => void;
  onCancel: (row: TransferRow) => void; waiting: WaitingText }) {
  const t = useT();
  const ref = useDockSpace(rows.length > 0);
  const now = useClock(rows.some((r) => r.status === "active"));
  if (rows.length === 0) return null;
  return (
    <section ref={ref} className="dock" aria-live="polite" aria-label={t("transfers.title")}>
      <header className="dock-head">
        <h2>{t("transfers.title")}</h2>
        <button type="button" className="icon-btn" aria-label={t("ui.close")} onClick={onClear}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <ul className="dock-rows">
        {rows.map((row, i) => <DockRow key={row.caller || row.id || `row-${i}`} row={row} onCancel={onCancel}
          waiting={waiting} now={now} />)}
      </ul>
    </section>
  );
}

// The page keeps room below its last card for the dock, so that nothing
// stays hidden under it: the dock's height, while it shows, is --dock-space.
function useDockSpace(shown: boolean) {
  const ref = useRef<HTMLElement>(null);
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
  }, [shown]);
  return ref;
}

// The page's clock, a tick a second while something may stand still.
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
const DockRow = memo(function DockRow({ row, onCancel, waiting, now }: { row: TransferRow;
  onCancel: (row: TransferRow) => void; waiting: WaitingText; now: number }) {
  const t = useT();
  const active = row.status === "active";
  // A send the node never started has no percentage and no sizes.
  const started = !row.pending;
  const pct = started ? percentOf(row.done, row.total) : 0;
  const still = active && (row.pending || isStalled(row, now));
  let end = started ? <span className="dock-pct">{`${Math.floor(pct)}%`}</span> : null;
  if (row.status === "done") end = <Icon name="check" size={16} className="dock-ok" />;
  if (row.status === "failed") end = <span className="dock-failed">{t("transfers.failed")}</span>;
  let right = "";
  if (still) right = waiting(row);
  else if (active) right = [formatRate(row.bps), formatEta(row.done, row.total, row.bps)].filter((s) => s !== "").join(" ");
  if (row.status === "done") right = t("transfers.done");
  const sizes = `${formatSize(row.done)} / ${formatSize(row.total)}`;
  const name = transferNameText(transferName(t, row.first ?? row.file, row.files));
  return (
    <li className={`dock-row ${row.status}${still ? " waiting" : ""}`}>
      <div className="dock-line">
        <span className="dock-name">{`${row.direction === "send" ? "↑" : "↓"} ${name}`}</span>
        {end}
        {active && row.direction === "send" && (
          <button type="button" className="icon-btn" aria-label={t("transfers.cancel")} onClick={() => onCancel(row)}>
            <Icon name="close" size={14} />
          </button>
        )}
      </div>
      <div className="dock-bar"><span style={{ transform: `scaleX(${pct / 100})` }} /></div>
      <div className="dock-line dock-numbers">
        {started && <span>{row.resumed > 0 ? `${sizes} · ${t("transfers.resumed", { n: formatSize(row.resumed) })}` : sizes}</span>}
        {right && <span>{right}</span>}
      </div>
      {row.error && <p className="dock-error">{row.error}</p>}
    </li>
  );
});

// The dock as the window shows it: the state holder's rows; a cancel stops
// exactly the row's transfer, not whichever send to that device came last.
export function TransferDock({ ctx }: { ctx: ViewContext }) {
  const t = useT();
  const { transfers, setTransfers, toast, nameOf } = ctx.app;
  const devices = ctx.state.devices;
  const onClear = useCallback(() => setTransfers((rows) => rows.filter((r) => r.status === "active")), [setTransfers]);
  const onCancel = useCallback((row: TransferRow) => {
    // Before the node has started it, a send answers to this window's id.
    const id = row.pending ? row.caller : row.id;
    if (!id) return;
    void sends.cancel(id).catch((e) => toast(errorText(e), true));
  }, [toast]);
  const waiting = useCallback<WaitingText>((row) => {
    const state = devices.find((d) => d.info.device_id === row.peer)?.state;
    // Not connected: the node connects for the send, so a device that reads
    // offline or undiscovered is being connected to. Connected and not
    // started: the other device has the offer to answer.
    const dialing = ["CONNECTING", "AUTHENTICATING", "RECONNECTING"];
    if (row.pending && state && state !== "CONNECTED") return t(`state.${dialing.includes(state) ? state : "CONNECTING"}`);
    if (row.pending) return t("edge.waiting", { name: nameOf(row.peer) });
    return t("state.RECONNECTING");
  }, [devices, nameOf, t]);
  return <TransfersDock rows={transfers} onClear={onClear} onCancel={onCancel} waiting={waiting} />;
}
