import type { DaySection } from "./filter";

// A thousand records of the history, each row with its icon, texts and
// buttons, took most of a second to lay out and paint, and every keystroke
// of the search that much again: the list renders the rows in view and a
// margin around them, and holds the place of the others by their height.

// What a closed row takes before it has been measured (as the stylesheet's
// intrinsic size of a row).
export const ROW_ESTIMATE = 53;
// Rendered beyond the view on each side, so that a scroll by a page or a
// key held down finds its rows already there.
export const RENDER_MARGIN = 900;

// The room a day's section takes around its rows: its heading and the
// list's edge above the first row, the list's edge and the gap to the next
// day below the last. Measured on the page once a section is in it.
export interface SectionChrome {
  head: number;
  tail: number;
}
export const CHROME_ESTIMATE: SectionChrome = { head: 44, tail: 24 };

// Rows to render, as indices into the records of all the sections in their
// order: from `first` up to, not including, `last`.
export interface RowRange {
  first: number;
  last: number;
}

// Where each row starts and ends, from the top of the list, given the
// heights known so far.
export interface ListGeometry {
  tops: Float64Array;
  bottoms: Float64Array;
  height: number;
}

export function listGeometry(
  sections: DaySection[],
  chrome: SectionChrome,
  height: (id: string) => number,
): ListGeometry {
  const count = sections.reduce((n, s) => n + s.records.length, 0);
  const tops = new Float64Array(count);
  const bottoms = new Float64Array(count);
  let y = 0;
  let i = 0;
  for (const section of sections) {
    y += chrome.head;
    for (const r of section.records) {
      tops[i] = y;
      y += height(r.id);
      bottoms[i] = y;
      i++;
    }
    y += chrome.tail;
  }
  return { tops, bottoms, height: y };
}

// The rows that meet [from, to] (pixels from the top of the list).
export function rowsMeeting(geometry: ListGeometry, from: number, to: number): RowRange {
  const { tops, bottoms } = geometry;
  // The first row whose bottom is below `from`, then the first whose top is below `to`.
  let lo = 0;
  let hi = bottoms.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bottoms[mid] <= from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  hi = tops.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] < to) lo = mid + 1;
    else hi = mid;
  }
  return { first, last: Math.max(first, lo) };
}

// The element the page scrolls in: the nearest ancestor that scrolls.
export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}
