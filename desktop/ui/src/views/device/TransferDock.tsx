import { useCallback, useEffect, useRef } from "react";
import type { ViewContext } from "../../app/context";
import { errorText, getClient } from "../../client";
import { useT } from "../../i18n/i18n";
import type { TransferRow } from "../../state/events";
import { formatEta, formatRate, formatSize, Icon } from "../../ui";
import { percentOf } from "./logic";
import "./device.css";

// The corner panel with every transfer of this session, both ways.
export function TransfersDock({ rows, onClear, onCancel }: { rows: TransferRow[]; onClear: () => void;
  onCancel: (row: TransferRow) => void }) {
  const t = useT();
  const ref = useDockSpace(rows.length > 0);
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
        {rows.map((row, i) => <DockRow key={row.id || `row-${i}`} row={row} onCancel={onCancel} />)}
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

function DockRow({ row, onCancel }: { row: TransferRow; onCancel: (row: TransferRow) => void }) {
  const t = useT();
  const pct = percentOf(row.done, row.total);
  const active = row.status === "active";
  let end = <span className="dock-pct">{`${Math.floor(pct)}%`}</span>;
  if (row.status === "done") end = <Icon name="check" size={16} className="dock-ok" />;
  if (row.status === "failed") end = <span className="dock-failed">{t("transfers.failed")}</span>;
  let right = "";
  if (active) right = [formatRate(row.bps), formatEta(row.done, row.total, row.bps)].filter((s) => s !== "").join(" ");
  if (row.status === "done") right = t("transfers.done");
  const sizes = `${formatSize(row.done)} / ${formatSize(row.total)}`;
  return (
    <li className={`dock-row ${row.status}`}>
      <div className="dock-line">
        <span className="dock-name">{`${row.direction === "send" ? "↑" : "↓"} ${row.file || t("transfers.nfiles", { n: row.files })}`}</span>
        {end}
        {active && row.direction === "send" && (
          <button type="button" className="icon-btn" aria-label={t("transfers.cancel")} onClick={() => onCancel(row)}>
            <Icon name="close" size={14} />
          </button>
        )}
      </div>
      <div className="dock-bar"><span style={{ width: `${pct}%` }} /></div>
      <div className="dock-line dock-numbers">
        <span>{row.resumed > 0 ? `${sizes} · ${t("transfers.resumed", { n: formatSize(row.resumed) })}` : sizes}</span>
        {right && <span>{right}</span>}
      </div>
      {row.error && <p className="dock-error">{row.error}</p>}
    </li>
  );
}

// The dock as the window shows it: the state holder's rows; a cancel stops
// exactly the row's transfer, not whichever send to that device came last.
export function TransferDock({ ctx }: { ctx: ViewContext }) {
  const { transfers, setTransfers, toast } = ctx.app;
  const onClear = useCallback(() => setTransfers((rows) => rows.filter((r) => r.status === "active")), [setTransfers]);
  const onCancel = useCallback((row: TransferRow) => {
    if (!row.id) return;
    void getClient().then((c) => c.cancelTransfer(row.id)).catch((e) => toast(errorText(e), true));
  }, [toast]);
  return <TransfersDock rows={transfers} onClear={onClear} onCancel={onCancel} />;
}
