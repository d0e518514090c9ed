import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { translator } from "../../src/i18n/translate";
import {
  badgeText,
  baseName,
  formatAge,
  formatEta,
  formatRate,
  formatSize,
  Highlight,
  isMobile,
  shortId,
} from "../../src/ui";

describe("display formatting", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [150 * 1024, "150 KB"],
    [1_048_575, "1024 KB"],
    [5 * 1024 ** 4, "5.0 TB"],
    [1024 ** 5, "1024 TB"],
  ])("size %d is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("rate is the size per second", () => expect(formatRate(1.5 * 1024 * 1024)).toBe("1.5 MB/s"));

  it.each([
    [0, 100, 0, ""],
    [100, 100, 10, ""],
    [0, 594, 10, "59s"],
    [0, 596, 10, "1m 0s"],
    [0, 1250, 10, "2m 5s"],
    [0, 100, -1, ""],
  ])("time left for %d of %d at %d/s is %j", (done, total, bps, text) =>
    expect(formatEta(done, total, bps)).toBe(text),
  );

  const now = 1_800_000_000;
  it.each([
    [0, "never"],
    [null, "never"],
    [now, "just now"],
    [now + 30, "just now"],
    [now - 59, "just now"],
    [now - 60, "1 min ago"],
    [now - 3599, "59 min ago"],
    [now - 3600, "1 h ago"],
    [now - 86_399, "23 h ago"],
    [now - 86_400, "1 d ago"],
  ])("age of %j is %s", (at, text) => expect(formatAge(translator("en"), at, now)).toBe(text));

  it("age speaks the language", () => expect(formatAge(translator("ko"), now - 300, now)).toBe("5분 전"));

  it.each([
    ["ABCDE-12345-FGHJK", "ABCDE-12345"],
    ["ABCDE", "ABCDE"],
  ])("short id of %s", (id, text) => expect(shortId(id)).toBe(text));

  it.each([
    ["C:\\Users\\me\\a.txt", "a.txt"],
    ["/home/me/dir/", "dir"],
    ["plain", "plain"],
    ["//", "//"],
  ])("base name of %s", (path, text) => expect(baseName(path)).toBe(text));

  it.each([
    ["phone", "windows", true],
    ["tablet", "other", true],
    ["desktop", "android", true],
    ["laptop", "ios", true],
    ["laptop", "windows", false],
    ["unknown", "linux", false],
  ] as const)("%s on %s is mobile: %s", (device_type, platform, mobile) =>
    expect(isMobile({ device_type, platform })).toBe(mobile),
  );

  it.each([
    [1, "1"],
    [99, "99"],
    [100, "99+"],
  ])("badge of %d", (n, text) => expect(badgeText(n)).toBe(text));
});

describe("Highlight", () => {
  const marked = (text: string, query: string) =>
    [...render(<Highlight text={text} query={query} />).container.querySelectorAll("mark")].map((m) => m.textContent);

  it("marks the terms as written, not as patterns", () => {
    expect(marked("a.b and axb", "a.b")).toEqual(["a.b"]);
  });
  it("marks every term, ignoring case", () => {
    expect(marked("Report of the Year", "report  YEAR")).toEqual(["Report", "Year"]);
  });
  it("shows the text plainly without terms", () => {
    expect(marked("anything", "   ")).toEqual([]);
  });
});
