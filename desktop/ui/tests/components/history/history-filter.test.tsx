import { afterAll, describe, expect, it, vi } from "vitest";
import {
  dateWindow,
  dayHeading,
  DEFAULT_FILTER,
  deviceChoices,
  filterRecords,
  isFiltered,
  prepareSearch,
  rowTime,
  summarize,
  type HistoryFilter,
} from "../../../src/components/history/filter";
import { fileKind, recordKind } from "../../../src/components/history/kinds";
import { translator } from "../../../src/i18n/translate";
import { device, files, GONE, PHONE, record } from "../../containers/history/fakes";

// Local days and times are those of a fixed zone nine hours ahead of UTC,
// set before the cases below compute their times.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const savedTz = env.TZ;
env.TZ = "Asia/Seoul";
afterAll(() => {
  env.TZ = savedTz;
});

const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) =>
  new Date(y, m - 1, d, h, min, s).getTime() / 1000;
const filter = (patch: Partial<HistoryFilter>): HistoryFilter => ({ ...DEFAULT_FILTER, ...patch });

describe("file kinds", () => {
  it.each([
    ["IMG_1.JPG", "image"],
    ["clip.MoV", "video"],
    ["a.opus", "audio"],
    ["report.hwpx", "document"],
    ["backup.tar.gz", "archive"],
    ["Setup.AppImage", "app"],
    ["README", "other"],
    ["photo.jpg.exe", "app"],
    ["notes.", "other"],
  ])("%s is %s", (name, kind) => expect(fileKind(name)).toBe(kind));

  it.each([
    [["a.jpg", "b.jpg", "c.jpg", "d.pdf", "e.pdf"], "image"],
    [["a.pdf", "b.jpg", "c.jpg", "d.pdf"], "document"],
    [["a.jpg", "b.pdf", "c.pdf", "d.jpg"], "image"],
    [[], "other"],
  ])("a record of %j is %s", (names, kind) => expect(recordKind({ files: files(names) })).toBe(kind));
});

describe("filtering", () => {
  const now = local(2026, 3, 10, 12) * 1000;

  it("the Documents filter keeps one PDF among ten photos", () => {
    const mixed = record({ files: files([...Array.from({ length: 10 }, (_, i) => `p${i}.jpg`), "x.pdf"]) });
    const photos = record({ files: files(["p.jpg"]) });
    expect(filterRecords([mixed, photos], filter({ kind: "document" }), now)).toEqual([mixed]);
  });

  it.each([
    [local(2026, 3, 1, 23, 59, 59), true],
    [local(2026, 3, 2), false],
    [local(2026, 3, 1), true],
    [local(2026, 2, 28, 23, 59, 59), false],
  ])("a custom range of one day holds %d: %s", (finished, kept) => {
    const r = record({ finished_at: finished });
    const f = filter({ range: "custom", from: "2026-03-01", to: "2026-03-01" });
    expect(filterRecords([r], f, now).length).toBe(kept ? 1 : 0);
  });

  it.each([
    [{ from: "2026-03-01" }, [local(2026, 3, 1), Infinity]],
    [{ to: "2026-03-01" }, [0, local(2026, 3, 1) + 86_399]],
    [{ from: "2026-3-1", to: "2026-02-30" }, [0, Infinity]],
    [{}, [0, Infinity]],
  ])("a custom range %j spans %j", (dates, window) =>
    expect(dateWindow(filter({ range: "custom", ...dates }), now)).toEqual(window),
  );

  it.each([
    ["today", local(2026, 3, 10)],
    ["7d", local(2026, 3, 4)],
    ["30d", local(2026, 2, 9)],
    ["any", 0],
  ] as const)("%s starts at %d", (range, start) =>
    expect(dateWindow(filter({ range }), now)).toEqual([start, Infinity]),
  );

  it("two terms split by two spaces must both occur in the name, path or device", () => {
    const both = record({ peer_name: "Galaxy S26", files: [{ name: "ticket.pdf", path: "/d/ticket.pdf", size: 1 }] });
    const inPath = record({ peer_name: "Laptop", files: [{ name: "x", path: "/galaxy/scan.PDF", size: 1 }] });
    const one = record({ peer_name: "Galaxy S26", files: files(["photo.jpg"]) });
    const split = record({ peer_name: "Gal", files: files(["axy.pdf"]) });
    expect(filterRecords([both, inPath, one, split], filter({ query: "pdf  galaxy" }), now)).toEqual([both, inPath]);
  });

  it("the search texts are made in the idle time after a load, so a keystroke reads no file list; a stop stops it", () => {
    vi.useFakeTimers();
    let reads = 0;
    const counted = (names: string[]) => {
      const r = record({ files: files(names) });
      const list = r.files;
      Object.defineProperty(r, "files", { get: () => (reads++, list) });
      return r;
    };
    const loaded = [counted(["a.pdf"]), counted(["b.jpg"])];
    prepareSearch(loaded);
    vi.runAllTimers();
    const made = reads;
    expect(made).toBeGreaterThan(0);
    expect(filterRecords(loaded, filter({ query: "b.jpg" }), Date.now())).toEqual([loaded[1]]);
    expect(reads).toBe(made);
    const stop = prepareSearch([counted(["c.txt"])]);
    stop();
    vi.runAllTimers();
    expect(reads).toBe(made);
  });

  it("filters by device, direction and status", () => {
    const a = record({ direction: "send", status: "failed" });
    const b = record({ peer: GONE });
    expect(filterRecords([a, b], filter({ device: GONE }), now)).toEqual([b]);
    expect(filterRecords([a, b], filter({ direction: "send" }), now)).toEqual([a]);
    expect(filterRecords([a, b], filter({ status: "done" }), now)).toEqual([b]);
  });

  it.each([
    [{ query: "   " }, false],
    [{ query: " a " }, true],
    [{ device: PHONE }, true],
    [{ direction: "send" }, true],
    [{ kind: "other" }, true],
    [{ status: "failed" }, true],
    [{ range: "today" }, true],
    [{}, false],
  ] as const)("filter %j differs from the default: %s", (patch, differs) =>
    expect(isFiltered(filter(patch as Partial<HistoryFilter>))).toBe(differs),
  );

  it("the summary counts all files but only the bytes of completed transfers", () => {
    expect(
      summarize([record({ file_count: 3, bytes: 5 }), record({ file_count: 2, bytes: 7, status: "failed" })]),
    ).toEqual({ n: 2, files: 5, bytes: 5 });
  });

  it("device choices list the node's devices, then other peers by first appearance", () => {
    const choices = deviceChoices([device(PHONE, "Pixel")] as never, [
      record({ peer: GONE, peer_name: "Old tab" }),
      record(),
      record({ peer: GONE, peer_name: "Renamed" }),
    ]);
    expect(choices).toEqual([
      { value: PHONE, label: "Pixel" },
      { value: GONE, label: "Old tab" },
    ]);
  });

  it.each([
    [local(2026, 3, 10, 1), "Today"],
    [local(2026, 3, 9, 23), "Yesterday"],
    [local(2026, 3, 4), "Wednesday, March 4"],
    [local(2025, 3, 4), "Tuesday, March 4, 2025"],
  ])("a day of %d is headed %j", (secs, heading) => {
    const day = new Date(secs * 1000);
    const midnight = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
    expect(dayHeading(translator("en"), "en", midnight, now)).toBe(heading);
  });

  // The browser flow checks that they follow a change of the zone.
  it("day headings and row times keep to each language", () => {
    const day = new Date(2026, 2, 4).getTime();
    const at = local(2026, 3, 4, 15, 5);
    expect([dayHeading(translator("de"), "de", day, now), dayHeading(translator("en"), "en", day, now)]).toEqual([
      "Mittwoch, 4. März",
      "Wednesday, March 4",
    ]);
    expect([rowTime("en", at), rowTime("de", at), rowTime("en", at)]).toEqual(["3:05 PM", "15:05", "3:05 PM"]);
  });
});
