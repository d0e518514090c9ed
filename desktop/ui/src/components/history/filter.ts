import type { DeviceView } from "../../types";
import type { TransferRecord } from "../../types";
import type { TFunc } from "../../i18n/translate";
import { fileKind, type FileKind } from "./kinds";

export type DateRange = "any" | "today" | "7d" | "30d" | "custom";
export type Direction = "all" | "send" | "receive";
export type StatusChoice = "all" | "done" | "failed" | "cancelled";

export interface HistoryFilter {
  query: string;
  device: string;
  direction: Direction;
  kind: FileKind | "all";
  status: StatusChoice;
  range: DateRange;
  from?: string;
  to?: string;
}

export const DEFAULT_FILTER: HistoryFilter = {
  query: "",
  device: "all",
  direction: "all",
  kind: "all",
  status: "all",
  range: "any",
};

const DAY_SECS = 86_400;
const DAY_MS = DAY_SECS * 1000;

export function isFiltered(f: HistoryFilter): boolean {
  return (
    f.query.trim() !== "" ||
    f.device !== "all" ||
    f.direction !== "all" ||
    f.kind !== "all" ||
    f.status !== "all" ||
    f.range !== "any"
  );
}

// Local midnight of a YYYY-MM-DD text in seconds, or null when the text is
// not a real date of that form.
export function localMidnightOf(date: string | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? "");
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const day = new Date(y, mo, d);
  if (day.getFullYear() !== y || day.getMonth() !== mo || day.getDate() !== d) return null;
  return day.getTime() / 1000;
}

function startOfDayMs(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The window [from, to] in Unix seconds that `finished_at` must lie in.
export function dateWindow(f: HistoryFilter, nowMs: number): [number, number] {
  const today = startOfDayMs(nowMs) / 1000;
  switch (f.range) {
    case "today":
      return [today, Infinity];
    case "7d":
      return [today - 6 * DAY_SECS, Infinity];
    case "30d":
      return [today - 29 * DAY_SECS, Infinity];
    case "custom": {
      const from = localMidnightOf(f.from);
      const to = localMidnightOf(f.to);
      return [from ?? 0, to === null ? Infinity : to + DAY_SECS - 1];
    }
    default:
      return [0, Infinity];
  }
}

export const queryTerms = (query: string): string[] =>
  query
    .toLowerCase()
    .split(/\s+/)
    .filter((term) => term !== "");

// A loaded record never changes, and a list may hold a thousand records of
// two hundred files each: what every keystroke compares is made once per record.
const searchTexts = new WeakMap<TransferRecord, string>();
const fileKinds = new WeakMap<TransferRecord, Set<FileKind>>();

function searchText(r: TransferRecord): string {
  let text = searchTexts.get(r);
  if (text === undefined) {
    text = [r.peer_name, ...r.files.map((file) => `${file.name} ${file.path}`)].join("\n").toLowerCase();
    searchTexts.set(r, text);
  }
  return text;
}

function kindsOf(r: TransferRecord): Set<FileKind> {
  let kinds = fileKinds.get(r);
  if (!kinds) {
    kinds = new Set(r.files.map((file) => fileKind(file.name)));
    fileKinds.set(r, kinds);
  }
  return kinds;
}

// Making the search texts of a thousand records takes tens of milliseconds,
// which the first keystroke after a load would wait for: they are made in
// the page's idle time after the load instead, a slice at a time. Returns
// the stop.
export function prepareSearch(records: readonly TransferRecord[]): () => void {
  const idle = typeof requestIdleCallback === "function";
  let next = 0;
  let handle: number | ReturnType<typeof setTimeout> | undefined;
  const slice = (deadline?: IdleDeadline) => {
    const until = performance.now() + 8;
    const more = () => (deadline ? deadline.timeRemaining() > 1 : performance.now() < until);
    do searchText(records[next++]);
    while (next < records.length && more());
    if (next < records.length) schedule();
  };
  const schedule = () => {
    handle = idle ? requestIdleCallback(slice) : setTimeout(slice, 0);
  };
  if (records.length > 0) schedule();
  return () => {
    if (handle === undefined) return;
    if (idle) cancelIdleCallback(handle as number);
    else clearTimeout(handle);
  };
}

// Whether every term occurs in the record's texts. A record whose text is
// not made yet (a keystroke soon after a load) is read a file at a time only
// until every term has turned up, which for most records of a short query
// is its first file; one read to its end keeps its text for the keystrokes
// after. A term holds no blank, so it never spans two of the texts.
function matchesTerms(r: TransferRecord, terms: string[]): boolean {
  const text = searchTexts.get(r);
  if (text !== undefined) return terms.every((term) => text.includes(term));
  const missing = [...terms];
  const found = (piece: string) => {
    for (let k = missing.length - 1; k >= 0; k--) if (piece.includes(missing[k])) missing.splice(k, 1);
    return missing.length === 0;
  };
  const pieces = [r.peer_name.toLowerCase()];
  if (found(pieces[0])) return true;
  for (const file of r.files) {
    const piece = `${file.name} ${file.path}`.toLowerCase();
    pieces.push(piece);
    if (found(piece)) return true;
  }
  searchTexts.set(r, pieces.join("\n"));
  return false;
}

export function filterRecords(records: TransferRecord[], f: HistoryFilter, nowMs: number): TransferRecord[] {
  const [from, to] = dateWindow(f, nowMs);
  const terms = queryTerms(f.query);
  return records.filter((r) => {
    if (f.device !== "all" && r.peer !== f.device) return false;
    if (f.direction !== "all" && r.direction !== f.direction) return false;
    if (f.status !== "all" && r.status !== f.status) return false;
    if (f.kind !== "all" && !kindsOf(r).has(f.kind)) return false;
    if (r.finished_at < from || r.finished_at > to) return false;
    if (terms.length === 0) return true;
    return matchesTerms(r, terms);
  });
}

export interface DaySection {
  dayMs: number;
  records: TransferRecord[];
}

// Runs of consecutive records that finished on the same local day, in the
// list's own order.
export function groupByDay(records: TransferRecord[]): DaySection[] {
  const sections: DaySection[] = [];
  for (const r of records) {
    const dayMs = startOfDayMs(r.finished_at * 1000);
    const last = sections[sections.length - 1];
    if (last && last.dayMs === dayMs) last.records.push(r);
    else sections.push({ dayMs, records: [r] });
  }
  return sections;
}

// Making a date formatter costs about a millisecond (its patterns are built
// for the language), and a list of a thousand rows asks for one per row and
// per day on every keystroke: each form is made once per language and time
// zone. A formatter keeps the zone it was made in, while the window may
// outlive a change of the computer's zone, which the local days follow.
type DateForm = "day" | "dayYear" | "time";
const DATE_FORMS: Record<DateForm, Intl.DateTimeFormatOptions> = {
  day: { weekday: "long", month: "long", day: "numeric" },
  dayYear: { weekday: "long", month: "long", day: "numeric", year: "numeric" },
  time: { hour: "numeric", minute: "2-digit" },
};
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function dateFormat(lang: string, form: DateForm): Intl.DateTimeFormat {
  const zone = `${new Date(2000, 0, 1).getTimezoneOffset()} ${new Date(2000, 6, 1).getTimezoneOffset()}`;
  const key = `${form} ${lang} ${zone}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(lang, DATE_FORMS[form]);
    dateFormats.set(key, format);
  }
  return format;
}

export function dayHeading(t: TFunc, lang: string, dayMs: number, nowMs: number): string {
  const distance = Math.round((startOfDayMs(nowMs) - dayMs) / DAY_MS);
  if (distance === 0) return t("hist.today");
  if (distance === 1) return t("hist.yesterday");
  return dateFormat(lang, distance > 300 ? "dayYear" : "day").format(new Date(dayMs));
}

export const rowTime = (lang: string, unixSecs: number): string =>
  dateFormat(lang, "time").format(new Date(unixSecs * 1000));

export interface DeviceChoice {
  value: string;
  label: string;
}

// The node's devices first, then every other peer the history names, in the
// order it first appears.
export function deviceChoices(devices: DeviceView[], records: TransferRecord[]): DeviceChoice[] {
  const choices = devices.map((d) => ({ value: d.info.device_id, label: d.display_name }));
  const seen = new Set(choices.map((c) => c.value));
  for (const r of records) {
    if (seen.has(r.peer)) continue;
    seen.add(r.peer);
    choices.push({ value: r.peer, label: r.peer_name });
  }
  return choices;
}

export interface Summary {
  n: number;
  files: number;
  bytes: number;
}

// Sizes count only what arrived or left in full.
export function summarize(records: TransferRecord[]): Summary {
  return records.reduce(
    (s, r) => ({ n: s.n + 1, files: s.files + r.file_count, bytes: s.bytes + (r.status === "done" ? r.bytes : 0) }),
    { n: 0, files: 0, bytes: 0 },
  );
}

export const savedPaths = (r: TransferRecord): string[] => r.files.map((file) => file.path).filter((p) => p !== "");
