import { describe, expect, it, vi } from "vitest";
import { drawnFaces, keepDrawnFaces, keepSystemFaces, splitFaces } from "../../src/ui/faces";

// The width of a probe's text as a page with these faces would lay it out:
// a face the system has gives its own width, else the fallback behind it.
const HAVE: Record<string, number> = {
  '"Noto Sans KR"': 500,
  "system-ui": 510,
  "sans-serif": 520,
  monospace: 600,
  serif: 480,
};
function layOut(have: Record<string, number>) {
  return vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const faces = splitFaces(this.style.fontFamily);
    const width = faces.map((face) => have[face]).find((w) => w !== undefined) ?? 0;
    return { width } as DOMRect;
  });
}

describe("text faces", () => {
  it.each([
    [
      '"Pretendard Variable", Pretendard, system-ui, sans-serif',
      ['"Pretendard Variable"', "Pretendard", "system-ui", "sans-serif"],
    ],
    ["'Segoe UI', \"a, b\" ,monospace", ["'Segoe UI'", '"a, b"', "monospace"]],
    ["  sans-serif  ", ["sans-serif"]],
    ["", []],
  ])("%j splits into %j", (value, names) => expect(splitFaces(value)).toEqual(names));

  it.each([
    [["A", "B", "sans-serif"], ["B"], ["B", "sans-serif"]],
    [["A", "B", "sans-serif"], [], ["sans-serif"]],
    [
      ["A", "B", "C"],
      ["A", "C"],
      ["A", "C"],
    ],
    [["sans-serif"], [], ["sans-serif"]],
  ])("%j with %j drawn keeps %j", (names, drawn, kept) =>
    expect(keepDrawnFaces(names, (n) => drawn.includes(n))).toEqual(kept),
  );

  it("finds the faces the system draws, whatever fallback is behind them, and leaves no probe behind", () => {
    layOut(HAVE);
    const drawn = drawnFaces(['"Pretendard Variable"', '"Noto Sans KR"', "system-ui", "Consolas"]);
    expect(drawn).toEqual(new Set(['"Noto Sans KR"', "system-ui"]));
    expect(document.body.children).toHaveLength(0);
  });

  it("a face as wide as one fallback is still found through the other", () => {
    layOut({ ...HAVE, D2Coding: 600 });
    expect(drawnFaces(["D2Coding"])).toEqual(new Set(["D2Coding"]));
  });

  it("sets each list of the root to its drawn faces, in order, fallback last", () => {
    layOut(HAVE);
    const root = document.documentElement;
    root.style.setProperty("--font-body", '"Pretendard Variable", Pretendard, system-ui, "Noto Sans KR", sans-serif');
    root.style.setProperty("--font-heading", '"Pretendard Variable", system-ui, sans-serif');
    root.style.setProperty("--font-code", "ui-monospace, Consolas, monospace");
    try {
      keepSystemFaces();
      expect(root.style.getPropertyValue("--font-body")).toBe('system-ui, "Noto Sans KR", sans-serif');
      expect(root.style.getPropertyValue("--font-heading")).toBe("system-ui, sans-serif");
      expect(root.style.getPropertyValue("--font-code")).toBe("monospace");
    } finally {
      root.removeAttribute("style");
    }
  });

  it("a later start takes the faces the last one found, and measures again when the page is idle", () => {
    const root = document.documentElement;
    const setLists = () => {
      root.removeAttribute("style");
      root.style.setProperty("--font-body", '"Pretendard Variable", system-ui, "Noto Sans KR", sans-serif');
      root.style.setProperty("--font-heading", "system-ui, sans-serif");
      root.style.setProperty("--font-code", "Consolas, monospace");
    };
    try {
      setLists();
      const first = layOut(HAVE);
      const idle: (() => void)[] = [];
      keepSystemFaces(document, (work) => idle.push(work));
      expect(first).toHaveBeenCalled();
      expect(idle).toEqual([]);
      expect(root.style.getPropertyValue("--font-body")).toBe('system-ui, "Noto Sans KR", sans-serif');

      setLists();
      first.mockClear();
      keepSystemFaces(document, (work) => idle.push(work));
      expect(first).not.toHaveBeenCalled();
      expect(root.style.getPropertyValue("--font-body")).toBe('system-ui, "Noto Sans KR", sans-serif');
      expect(idle).toHaveLength(1);
      // Since then the system gained a face and lost another.
      first.mockRestore();
      layOut({ '"Pretendard Variable"': 505, '"Noto Sans KR"': 500, "sans-serif": 520, monospace: 600, serif: 480 });
      idle[0]();
      expect(root.style.getPropertyValue("--font-body")).toBe('"Pretendard Variable", "Noto Sans KR", sans-serif');
      expect(root.style.getPropertyValue("--font-heading")).toBe("sans-serif");

      setLists();
      keepSystemFaces(document, () => {});
      expect(root.style.getPropertyValue("--font-body")).toBe('"Pretendard Variable", "Noto Sans KR", sans-serif');
    } finally {
      root.removeAttribute("style");
    }
  });

  it("a page that lays nothing out keeps its lists", () => {
    const root = document.documentElement;
    root.style.setProperty("--font-body", "Pretendard, sans-serif");
    try {
      expect(drawnFaces(["Pretendard"])).toBeNull();
      keepSystemFaces();
      expect(root.style.getPropertyValue("--font-body")).toBe("Pretendard, sans-serif");
    } finally {
      root.removeAttribute("style");
    }
  });
});
