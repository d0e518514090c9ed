import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { ViewContext } from "../../state/view-context";
import { errorText, type TransferRecord } from "../../client";
import { historyFiles, useHistory } from "../../state/history";
import { useI18n } from "../../i18n/i18n";
import { EmptyState, formatSize, PageTitle, Segmented, Spinner, Switch, useBusy, useConfirm } from "../../ui";
import {
  DEFAULT_FILTER, dayHeading, deviceChoices, filterRecords, groupByDay, isFiltered, prepareSearch, savedPaths,
  summarize,
  type DateRange, type Direction, type HistoryFilter, type StatusChoice,
} from "./filter";
import { HistoryRow, openablePath, type RowActions } from "./HistoryRow";
import { FILE_KINDS, type FileKind } from "./kinds";

const RANGES: DateRange[] = ["any", "today", "7d", "30d", "custom"];
const STATUSES: StatusChoice[] = ["all", "done", "failed", "cancelled"];

const isShortcut = (e: globalThis.KeyboardEvent | KeyboardEvent, key: string) =>
  (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === key;

export function HistoryPage({ ctx }: { ctx: ViewContext }) {
  const { t, lang } = useI18n();
  const toast = ctx.app.toast;
  const { run } = useBusy(toast);
  const [confirmElement, ask] = useConfirm();
  const history = useHistory(toast);
  const { records, enabled } = history;
  const [filter, setFilter] = useState<HistoryFilter>(DEFAULT_FILTER);
  const [expanded, setExpanded] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const focusAfterRemoval = useRef<string | null>(null);

  const initialQuery = ctx.route.page === "history" ? ctx.route.q : undefined;
  useEffect(() => {
    if (initialQuery !== undefined) setFilter((f) => ({ ...f, query: initialQuery }));
  }, [initialQuery]);

  useEffect(() => (records ? prepareSearch(records) : undefined), [records]);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!isShortcut(e, "f")) return;
      e.preventDefault();
      search.current?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const now = Date.now();
  const shown = records ? filterRecords(records, filter, now) : [];
  const sections = groupByDay(shown);
  const devices = useMemo(() => deviceChoices(ctx.state.devices, records ?? []), [ctx.state.devices, records]);
  const summary = summarize(shown);

  const rowElements = () => [...(list.current?.querySelectorAll<HTMLElement>("[data-hist-row]") ?? [])];
  // In the same commit as the row's removal, so the focus never falls to the page meanwhile.
  useLayoutEffect(() => {
    const id = focusAfterRemoval.current;
    if (id === null) return;
    focusAfterRemoval.current = null;
    rowElements().find((el) => el.dataset.histRow === id)?.focus();
  }, [records]);

  const remove = async (ids: string[]) => {
    const removed = await run("forget", async () => {
      await history.remove(ids);
      return true;
    });
    // A refused removal leaves the rows and the focus where they are.
    if (!removed) focusAfterRemoval.current = null;
  };

  const open = async (path: string) => {
    try {
      await historyFiles.open(path);
    } catch (e) {
      if (errorText(e) !== "runnable") {
        toast(t("err.generic", { e: errorText(e) }), true);
        return;
      }
      toast(t("hist.runnable"));
      await run("reveal", () => historyFiles.reveal(path));
    }
  };

  const sendTo = (paths: string[]) => ctx.openSend({ paths, clipboard: false });

  const actions: RowActions = {
    open: (path) => void open(path),
    reveal: (path) => void run("reveal", () => historyFiles.reveal(path)),
    sendTo,
    again: (r) => {
      const paths = savedPaths(r);
      if (paths.length === 0) {
        toast(t("hist.nothingSaved"), true);
        return;
      }
      if (!ctx.state.devices.some((d) => d.info.device_id === r.peer)) {
        sendTo(paths);
        return;
      }
      void run("again", () => ctx.app.sendFiles(r.peer, paths, () => toast(t("hist.resending", { name: r.peer_name }))));
    },
    forget: (r) => void remove([r.id]),
  };

  const onRowKey = (r: TransferRecord, e: KeyboardEvent<HTMLLIElement>) => {
    const rows = rowElements();
    const at = rows.findIndex((el) => el.dataset.histRow === r.id);
    const move = (to: number) => {
      e.preventDefault();
      rows[Math.max(0, Math.min(rows.length - 1, to))]?.focus();
    };
    if (e.key === "ArrowDown") return move(at + 1);
    if (e.key === "ArrowUp") return move(at - 1);
    if (e.key === "Home") return move(0);
    if (e.key === "End") return move(rows.length - 1);
    if (e.target !== e.currentTarget) return;
    if (e.key === "Delete") {
      e.preventDefault();
      const next = rows[at + 1] ?? rows[at - 1];
      focusAfterRemoval.current = next?.dataset.histRow ?? null;
      void remove([r.id]);
    } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      const path = openablePath(r);
      if (!path) return;
      e.preventDefault();
      void open(path);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      setExpanded((x) => (x === r.id ? null : r.id));
    }
  };

  // The rows get the same handlers on every render, each calling this
  // render's, so that a row whose look did not change is not rendered again.
  const latest = useRef({ actions, onRowKey });
  latest.current = { actions, onRowKey };
  const rowActions = useMemo<RowActions>(() => ({
    open: (path) => latest.current.actions.open(path),
    reveal: (path) => latest.current.actions.reveal(path),
    sendTo: (paths) => latest.current.actions.sendTo(paths),
    again: (r) => latest.current.actions.again(r),
    forget: (r) => latest.current.actions.forget(r),
  }), []);
  const rowKey = useCallback((r: TransferRecord, e: KeyboardEvent<HTMLLIElement>) => latest.current.onRowKey(r, e), []);
  const toggle = useCallback((id: string) => setExpanded((x) => (x === id ? null : id)), []);

  const setKeep = async (on: boolean) => {
    if (!on) {
      const yes = await ask({ title: t("hist.offTitle"), body: t("hist.offBody"), confirm: t("hist.turnOff"),
        danger: true });
      if (!yes) return;
    }
    await run("keep", () => history.setEnabled(on));
  };

  const clear = async () => {
    const yes = await ask({ title: t("hist.clearTitle"), body: t("hist.clearBody"), confirm: t("hist.clear"),
      danger: true });
    if (!yes) return;
    await run("clear", () => history.clear());
  };

  const set = (patch: Partial<HistoryFilter>) => setFilter((f) => ({ ...f, ...patch }));
  const query = filter.query;

  let body;
  if (records === null) {
    body = <div className="hist-state"><Spinner label={t("hist.loading")} /></div>;
  } else if (records.length === 0 && enabled) {
    body = <EmptyState icon="clock" title={t("hist.emptyTitle")} body={t("hist.empty")} />;
  } else if (records.length === 0) {
    body = (
      <EmptyState icon="clock" title={t("hist.offEmptyTitle")} body={t("hist.offEmpty")}>
        <button type="button" className="btn primary" onClick={() => void setKeep(true)}>{t("hist.turnOn")}</button>
      </EmptyState>
    );
  } else if (shown.length === 0) {
    body = (
      <EmptyState icon="search" title={t("hist.noMatch")} body={t("hist.noMatchBody")}>
        <button type="button" className="btn" onClick={() => setFilter(DEFAULT_FILTER)}>{t("hist.reset")}</button>
      </EmptyState>
    );
  } else {
    body = (
      <div className="hist-sections" ref={list}>
        {sections.map((section) => {
          const heading = dayHeading(t, lang, section.dayMs, now);
          return (
            <section key={section.dayMs} aria-label={heading} className="hist-section">
              <h2 className="hist-day">{heading}</h2>
              <ul className="hist-list card">
                {section.records.map((r) => (
                  <HistoryRow key={r.id} record={r} query={query} expanded={expanded === r.id} actions={rowActions}
                    onToggle={toggle} onKeyDown={rowKey} />
                ))}
              </ul>
            </section>
          );
        })}
      </div>
    );
  }

  return (
    <div className="hist-page">
      <div className="hist-head">
        <PageTitle sub={t("hist.lead")}>{t("hist.title")}</PageTitle>
        <div className="hist-head-actions">
          <label className="hist-keep">
            <span>{t("hist.keep")}</span>
            <Switch on={enabled} label={t("hist.keep")} onChange={(on) => void setKeep(on)} />
          </label>
          <button type="button" className="btn" disabled={!records || records.length === 0}
            onClick={() => void clear()}>{t("hist.clear")}</button>
        </div>
      </div>

      <div className="hist-filters card" role="search">
        <input ref={search} type="search" className="hist-search" value={query} placeholder={t("hist.search")}
          aria-label={t("hist.search")} onChange={(e) => set({ query: e.target.value })}
          onKeyDown={(e) => {
            if (e.key !== "Escape" || query === "") return;
            e.preventDefault();
            e.stopPropagation();
            set({ query: "" });
          }} />
        <div className="hist-filter-row">
          <Segmented<Direction> label={t("hist.direction")} value={filter.direction} onChange={(direction) => set({ direction })}
            options={[{ v: "all", l: t("hist.dir.all") }, { v: "receive", l: t("hist.dir.receive") },
              { v: "send", l: t("hist.dir.send") }]} />
          <select className="select" aria-label={t("hist.device")} value={filter.device}
            onChange={(e) => set({ device: e.target.value })}>
            <option value="all">{t("hist.allDevices")}</option>
            {devices.map((d) => <option key={d.value} value={d.value}>{d.label}</option>)}
          </select>
          <select className="select" aria-label={t("hist.type")} value={filter.kind}
            onChange={(e) => set({ kind: e.target.value as FileKind | "all" })}>
            <option value="all">{t("hist.kind.all")}</option>
            {FILE_KINDS.map((k) => <option key={k} value={k}>{t(`hist.kind.${k}`)}</option>)}
          </select>
          <select className="select" aria-label={t("hist.date")} value={filter.range}
            onChange={(e) => set({ range: e.target.value as DateRange })}>
            {RANGES.map((r) => <option key={r} value={r}>{t(`hist.range.${r}`)}</option>)}
          </select>
          <select className="select" aria-label={t("hist.status")} value={filter.status}
            onChange={(e) => set({ status: e.target.value as StatusChoice })}>
            {STATUSES.map((s) => <option key={s} value={s}>{t(`hist.st.${s}`)}</option>)}
          </select>
          {isFiltered(filter) && (
            <button type="button" className="hist-link" onClick={() => setFilter(DEFAULT_FILTER)}>{t("hist.reset")}</button>
          )}
        </div>
        {filter.range === "custom" && (
          <div className="hist-filter-row">
            <label className="hist-date">
              <span className="field-label">{t("hist.from")}</span>
              <input type="date" className="select" value={filter.from ?? ""} max={filter.to || undefined}
                onChange={(e) => set({ from: e.target.value || undefined })} />
            </label>
            <label className="hist-date">
              <span className="field-label">{t("hist.to")}</span>
              <input type="date" className="select" value={filter.to ?? ""} min={filter.from || undefined}
                onChange={(e) => set({ to: e.target.value || undefined })} />
            </label>
          </div>
        )}
      </div>

      {records && records.length > 0 && (
        <p className="muted hist-summary">
          {t("hist.summary", { n: summary.n, files: summary.files, size: formatSize(summary.bytes) })}
        </p>
      )}
      {body}
      {confirmElement}
    </div>
  );
}
