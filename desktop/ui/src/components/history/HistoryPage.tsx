import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import type { DeviceView, SendRequest, TransferRecord, TransferRow } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  EmptyState,
  formatSize,
  PageTitle,
  Segmented,
  Spinner,
  Switch,
  useBusy,
  useConfirm,
  useFail,
  type ToastFn,
} from "../../ui";
import {
  DEFAULT_FILTER,
  dayHeading,
  deviceChoices,
  filterRecords,
  groupByDay,
  isFiltered,
  prepareSearch,
  savedPaths,
  summarize,
  type DateRange,
  type Direction,
  type HistoryFilter,
  type StatusChoice,
} from "./filter";
import { HistoryRow, openablePath, type RowActions } from "./HistoryRow";
import { FILE_KINDS, type FileKind } from "./kinds";
import {
  CHROME_ESTIMATE,
  listGeometry,
  RENDER_MARGIN,
  ROW_ESTIMATE,
  rowsMeeting,
  scrollParent,
  type RowRange,
  type SectionChrome,
} from "./windowing";

const RANGES: DateRange[] = ["any", "today", "7d", "30d", "custom"];
const STATUSES: StatusChoice[] = ["all", "done", "failed", "cancelled"];

const isShortcut = (e: globalThis.KeyboardEvent | KeyboardEvent, key: string) =>
  (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === key;

// What the page is given: the shell's records (null until the first
// answer) and whether it keeps them, the node's devices, the search the
// route asks for; and what it may do, each call throwing what failed.
export interface HistoryPageProps {
  records: TransferRecord[] | null;
  enabled: boolean;
  devices: DeviceView[];
  query?: string;
  toast: ToastFn;
  onRemove: (ids: string[]) => Promise<void>;
  onSetEnabled: (on: boolean) => Promise<void>;
  onClear: () => Promise<void>;
  // Opened, or refused as a file that runs: that one is shown in its folder.
  onOpen: (path: string) => Promise<"opened" | "runnable">;
  onReveal: (path: string) => Promise<void>;
  // The send dialog with these files.
  onSendTo: (request: SendRequest) => void;
  // Sends at once; answers whether the send ended well.
  onSendFiles: (device: string, paths: string[], onStarted: (row: TransferRow) => void) => Promise<boolean>;
}

export function HistoryPage({
  records,
  enabled,
  devices: nodeDevices,
  query: initialQuery,
  toast,
  onRemove,
  onSetEnabled,
  onClear,
  onOpen,
  onReveal,
  onSendTo,
  onSendFiles,
}: HistoryPageProps) {
  const { t, lang } = useI18n();
  const { run } = useBusy(toast);
  const fail = useFail(toast);
  const [confirmElement, ask] = useConfirm();
  const [filter, setFilter] = useState<HistoryFilter>(DEFAULT_FILTER);
  const [expanded, setExpanded] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const page = useRef<HTMLDivElement>(null);
  const focusAfterRemoval = useRef<string | null>(null);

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
  const devices = useMemo(() => deviceChoices(nodeDevices, records ?? []), [nodeDevices, records]);
  const summary = summarize(shown);
  const position = new Map(shown.map((r, i) => [r.id, i]));

  // ---- the rows in view: measured heights, the range rendered, the focused row kept
  const heights = useRef(new Map<string, number>());
  const chrome = useRef<SectionChrome>(CHROME_ESTIMATE);
  // At first the rows a window's height shows from the top; then those the
  // page's layout puts in view (all of them where nothing is laid out).
  const [range, setRange] = useState<RowRange | null>(() => ({
    first: 0,
    last: Math.ceil((window.innerHeight + RENDER_MARGIN) / ROW_ESTIMATE),
  }));
  const placed = useRef(false);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const focusWanted = useRef<string | null>(null);
  const geometry = listGeometry(sections, chrome.current, (id) => heights.current.get(id) ?? ROW_ESTIMATE);
  const latestGeometry = useRef(geometry);
  latestGeometry.current = geometry;

  const rowElement = (id: string) =>
    [...(list.current?.querySelectorAll<HTMLElement>("[data-hist-row]") ?? [])].find(
      (el) => el.dataset.histRow === id,
    ) ?? null;

  // The range that meets the view (and its margins) now.
  const placeRange = useCallback(() => {
    const el = list.current;
    const scroller = scrollParent(page.current);
    if (!el || !scroller || scroller.clientHeight === 0) {
      setRange(null);
      return;
    }
    const from = scroller.getBoundingClientRect().top - el.getBoundingClientRect().top;
    const next = rowsMeeting(
      latestGeometry.current,
      from - RENDER_MARGIN,
      from + scroller.clientHeight + RENDER_MARGIN,
    );
    setRange((r) => (r && r.first === next.first && r.last === next.last ? r : next));
  }, []);

  // The rows rendered are measured, and the sections' room around them:
  // what was only estimated places the range again.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    let changed = false;
    for (const row of el.querySelectorAll<HTMLElement>("[data-hist-row]")) {
      const h = row.offsetHeight;
      const id = row.dataset.histRow!;
      if (h > 0 && heights.current.get(id) !== h) {
        heights.current.set(id, h);
        changed = true;
      }
    }
    const sectionEls = el.querySelectorAll<HTMLElement>(".hist-section");
    const first = sectionEls[0];
    const firstList = first?.querySelector<HTMLElement>(".hist-list");
    const firstChild = firstList?.firstElementChild;
    const lastChild = firstList?.lastElementChild;
    if (first && firstChild && lastChild && sectionEls[1]) {
      const measured = {
        head: firstChild.getBoundingClientRect().top - first.getBoundingClientRect().top,
        tail: sectionEls[1].getBoundingClientRect().top - lastChild.getBoundingClientRect().bottom,
      };
      if (measured.head > 0 && (measured.head !== chrome.current.head || measured.tail !== chrome.current.tail)) {
        chrome.current = measured;
        changed = true;
      }
    }
    if (changed || !placed.current || range === null) {
      placed.current = true;
      placeRange();
    }
  });

  // The view moves: by a scroll, or a change of the window's size.
  useEffect(() => {
    const scroller = scrollParent(page.current);
    if (!scroller) return;
    let frame = 0;
    const soon = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        placeRange();
      });
    };
    scroller.addEventListener("scroll", soon, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(soon) : null;
    observer?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", soon);
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [placeRange]);

  // A row asked for by the keyboard is focused once it is rendered.
  useLayoutEffect(() => {
    const id = focusWanted.current;
    if (id === null) return;
    const el = rowElement(id);
    if (!el) return;
    focusWanted.current = null;
    el.focus();
  });

  const focusRow = (id: string) => {
    const el = rowElement(id);
    if (el) {
      el.focus();
      return;
    }
    // Out of the range: it is rendered as the focused row, then focused, which brings it into view.
    focusWanted.current = id;
    setFocusedId(id);
  };

  // In the same commit as the row's removal, so the focus never falls to the page meanwhile.
  useLayoutEffect(() => {
    const id = focusAfterRemoval.current;
    if (id === null) return;
    focusAfterRemoval.current = null;
    rowElement(id)?.focus();
  }, [records]);

  const remove = async (ids: string[]) => {
    const removed = await run("forget", async () => {
      await onRemove(ids);
      return true;
    });
    // A refused removal leaves the rows and the focus where they are.
    if (!removed) focusAfterRemoval.current = null;
  };

  const open = async (path: string) => {
    try {
      if ((await onOpen(path)) !== "runnable") return;
    } catch (e) {
      fail(e, { file: path });
      return;
    }
    toast(t("hist.runnable"));
    await run("reveal", () => onReveal(path));
  };

  const sendTo = (paths: string[]) => onSendTo({ paths, clipboard: false });

  const actions: RowActions = {
    open: (path) => void open(path),
    reveal: (path) => void run("reveal", () => onReveal(path)),
    sendTo,
    again: (r) => {
      const paths = savedPaths(r);
      if (paths.length === 0) {
        toast(t("hist.nothingSaved"), true);
        return;
      }
      if (!nodeDevices.some((d) => d.info.device_id === r.peer)) {
        sendTo(paths);
        return;
      }
      void run("again", () =>
        onSendFiles(r.peer, paths, (row) =>
          toast(t("hist.resending", { name: r.peer_name }), false, null, row.caller ?? row.id),
        ),
      );
    },
    forget: (r) => void remove([r.id]),
  };

  // The keys move along every row the filters show, rendered or not.
  const onRowKey = (r: TransferRecord, e: KeyboardEvent<HTMLLIElement>) => {
    const at = position.get(r.id) ?? 0;
    const move = (to: number) => {
      e.preventDefault();
      const target = shown[Math.max(0, Math.min(shown.length - 1, to))];
      if (target) focusRow(target.id);
    };
    if (e.key === "ArrowDown") return move(at + 1);
    if (e.key === "ArrowUp") return move(at - 1);
    if (e.key === "Home") return move(0);
    if (e.key === "End") return move(shown.length - 1);
    if (e.target !== e.currentTarget) return;
    if (e.key === "Delete") {
      e.preventDefault();
      const next = shown[at + 1] ?? shown[at - 1];
      focusAfterRemoval.current = next?.id ?? null;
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
  const rowActions = useMemo<RowActions>(
    () => ({
      open: (path) => latest.current.actions.open(path),
      reveal: (path) => latest.current.actions.reveal(path),
      sendTo: (paths) => latest.current.actions.sendTo(paths),
      again: (r) => latest.current.actions.again(r),
      forget: (r) => latest.current.actions.forget(r),
    }),
    [],
  );
  const rowKey = useCallback((r: TransferRecord, e: KeyboardEvent<HTMLLIElement>) => latest.current.onRowKey(r, e), []);
  const toggle = useCallback((id: string) => setExpanded((x) => (x === id ? null : id)), []);

  const setKeep = async (on: boolean) => {
    if (!on) {
      const yes = await ask({
        title: t("hist.offTitle"),
        body: t("hist.offBody"),
        confirm: t("hist.turnOff"),
        danger: true,
      });
      if (!yes) return;
    }
    await run("keep", () => onSetEnabled(on));
  };

  const clear = async () => {
    const yes = await ask({
      title: t("hist.clearTitle"),
      body: t("hist.clearBody"),
      confirm: t("hist.clear"),
      danger: true,
    });
    if (!yes) return;
    await run("clear", () => onClear());
  };

  // The row that holds the focus stays rendered wherever the view goes.
  const onListFocus = (e: FocusEvent<HTMLDivElement>) => {
    const id = (e.target as HTMLElement).closest<HTMLElement>("[data-hist-row]")?.dataset.histRow;
    if (id !== undefined && id !== focusedId) setFocusedId(id);
  };
  const onListBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null) && focusWanted.current === null) setFocusedId(null);
  };

  const set = (patch: Partial<HistoryFilter>) => setFilter((f) => ({ ...f, ...patch }));
  const query = filter.query;

  let body;
  if (records === null) {
    body = (
      <div className="hist-state">
        <Spinner label={t("hist.loading")} />
      </div>
    );
  } else if (records.length === 0 && enabled) {
    body = <EmptyState icon="clock" title={t("hist.emptyTitle")} body={t("hist.empty")} />;
  } else if (records.length === 0) {
    body = (
      <EmptyState icon="clock" title={t("hist.offEmptyTitle")} body={t("hist.offEmpty")}>
        <button type="button" className="btn primary" onClick={() => void setKeep(true)}>
          {t("hist.turnOn")}
        </button>
      </EmptyState>
    );
  } else if (shown.length === 0) {
    body = (
      <EmptyState icon="search" title={t("hist.noMatch")} body={t("hist.noMatchBody")}>
        <button type="button" className="btn" onClick={() => setFilter(DEFAULT_FILTER)}>
          {t("hist.reset")}
        </button>
      </EmptyState>
    );
  } else {
    // Rendered: the range and the focused row; the rows between stand in as gaps of their height.
    const focusedAt = focusedId === null ? undefined : position.get(focusedId);
    const rendered = (i: number) => range === null || (i >= range.first && i < range.last) || i === focusedAt;
    let base = 0;
    body = (
      <div className="hist-sections" ref={list} onFocus={onListFocus} onBlur={onListBlur}>
        {sections.map((section) => {
          const heading = dayHeading(t, lang, section.dayMs, now);
          const start = base;
          base += section.records.length;
          const items: ReactNode[] = [];
          let gapFrom = start;
          const gap = (to: number) => {
            if (to > gapFrom) {
              items.push(
                <li
                  key={`gap-${gapFrom}`}
                  className="hist-gap"
                  aria-hidden="true"
                  style={{ height: geometry.bottoms[to - 1] - geometry.tops[gapFrom] }}
                />,
              );
            }
          };
          section.records.forEach((r, k) => {
            const i = start + k;
            if (!rendered(i)) return;
            gap(i);
            gapFrom = i + 1;
            items.push(
              <HistoryRow
                key={r.id}
                record={r}
                query={query}
                expanded={expanded === r.id}
                actions={rowActions}
                onToggle={toggle}
                onKeyDown={rowKey}
                place={k + 1}
                of={section.records.length}
              />,
            );
          });
          gap(base);
          return (
            <section key={section.dayMs} aria-label={heading} className="hist-section">
              <h2 className="hist-day">{heading}</h2>
              <ul className="hist-list card">{items}</ul>
            </section>
          );
        })}
      </div>
    );
  }

  return (
    <div className="hist-page" ref={page}>
      <div className="hist-head">
        <PageTitle sub={t("hist.lead")}>{t("hist.title")}</PageTitle>
        <div className="hist-head-actions">
          <label className="hist-keep">
            <span>{t("hist.keep")}</span>
            <Switch on={enabled} label={t("hist.keep")} onChange={(on) => void setKeep(on)} />
          </label>
          <button
            type="button"
            className="btn"
            disabled={!records || records.length === 0}
            onClick={() => void clear()}
          >
            {t("hist.clear")}
          </button>
        </div>
      </div>

      <div className="hist-filters card" role="search">
        <input
          ref={search}
          type="search"
          className="hist-search"
          value={query}
          placeholder={t("hist.search")}
          aria-label={t("hist.search")}
          onChange={(e) => set({ query: e.target.value })}
          onKeyDown={(e) => {
            if (e.key !== "Escape" || query === "") return;
            e.preventDefault();
            e.stopPropagation();
            set({ query: "" });
          }}
        />
        <div className="hist-filter-row">
          <Segmented<Direction>
            label={t("hist.direction")}
            value={filter.direction}
            onChange={(direction) => set({ direction })}
            options={[
              { v: "all", l: t("hist.dir.all") },
              { v: "receive", l: t("hist.dir.receive") },
              { v: "send", l: t("hist.dir.send") },
            ]}
          />
          <select
            className="select"
            aria-label={t("hist.device")}
            value={filter.device}
            onChange={(e) => set({ device: e.target.value })}
          >
            <option value="all">{t("hist.allDevices")}</option>
            {devices.map((d) => (
              <option key={d.value} value={d.value}>
                {d.label}
              </option>
            ))}
          </select>
          <select
            className="select"
            aria-label={t("hist.type")}
            value={filter.kind}
            onChange={(e) => set({ kind: e.target.value as FileKind | "all" })}
          >
            <option value="all">{t("hist.kind.all")}</option>
            {FILE_KINDS.map((k) => (
              <option key={k} value={k}>
                {t(`hist.kind.${k}`)}
              </option>
            ))}
          </select>
          <select
            className="select"
            aria-label={t("hist.date")}
            value={filter.range}
            onChange={(e) => set({ range: e.target.value as DateRange })}
          >
            {RANGES.map((r) => (
              <option key={r} value={r}>
                {t(`hist.range.${r}`)}
              </option>
            ))}
          </select>
          <select
            className="select"
            aria-label={t("hist.status")}
            value={filter.status}
            onChange={(e) => set({ status: e.target.value as StatusChoice })}
          >
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {t(`hist.st.${s}`)}
              </option>
            ))}
          </select>
          {isFiltered(filter) && (
            <button type="button" className="hist-link" onClick={() => setFilter(DEFAULT_FILTER)}>
              {t("hist.reset")}
            </button>
          )}
        </div>
        {filter.range === "custom" && (
          <div className="hist-filter-row">
            <label className="hist-date">
              <span className="field-label">{t("hist.from")}</span>
              <input
                type="date"
                className="select"
                value={filter.from ?? ""}
                max={filter.to || undefined}
                onChange={(e) => set({ from: e.target.value || undefined })}
              />
            </label>
            <label className="hist-date">
              <span className="field-label">{t("hist.to")}</span>
              <input
                type="date"
                className="select"
                value={filter.to ?? ""}
                min={filter.from || undefined}
                onChange={(e) => set({ to: e.target.value || undefined })}
              />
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
