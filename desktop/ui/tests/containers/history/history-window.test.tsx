import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ROW_ESTIMATE } from "../../../src/components/history/windowing";
import { fakeHistory, fakeMain, files, record, renderHistory } from "./fakes";

// jsdom lays nothing out: the page's scrolling main element is given a
// height of 600 pixels, and the list a place in it that a scroll moves.
const VIEW = 600;
let listTop = 0;
const savedRect = Element.prototype.getBoundingClientRect;

beforeEach(() => {
  listTop = 0;
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.tagName === "MAIN" ? VIEW : 0;
    },
  });
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const top = this.classList.contains("hist-sections") ? listTop : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
});

afterEach(() => {
  // Back to the height every element inherits.
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  Element.prototype.getBoundingClientRect = savedRect;
});

const COUNT = 300;

function showMany() {
  const now = Math.floor(Date.now() / 1000);
  const list = Array.from({ length: COUNT }, (_, i) =>
    record({ files: files([`doc-${i}.pdf`]), finished_at: now - 60 - i }),
  );
  fakeHistory(list);
  fakeMain();
  renderHistory(undefined, undefined, (page) => <main style={{ overflowY: "auto" }}>{page}</main>);
  return list;
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-hist-row]")];
const rowOf = (id: string) => rows().find((el) => el.dataset.histRow === id);

describe("the history list of many records", () => {
  it("renders the rows in view and a margin, holds the others' place and keeps the count", async () => {
    const list = showMany();
    await screen.findByText("doc-0.pdf");
    await waitFor(() => expect(rows().length).toBeLessThan(60));
    expect(rows().length).toBeGreaterThanOrEqual(Math.ceil(VIEW / ROW_ESTIMATE));
    expect(rows()[0].dataset.histRow).toBe(list[0].id);
    expect(rows()[0].getAttribute("aria-posinset")).toBe("1");
    expect(rows()[0].getAttribute("aria-setsize")).toBe(String(COUNT));
    const gap = document.querySelector<HTMLElement>(".hist-gap");
    expect(gap).toBeTruthy();
    expect(parseFloat(gap!.style.height)).toBeCloseTo((COUNT - rows().length) * ROW_ESTIMATE, 0);
    expect(screen.getByText(new RegExp(`^${COUNT} transfers · ${COUNT} files`))).toBeTruthy();
  });

  it("moves the keyboard's focus along every row, rendering the one it goes to", async () => {
    const list = showMany();
    await screen.findByText("doc-0.pdf");
    await waitFor(() => expect(rows().length).toBeLessThan(60));
    const first = rowOf(list[0].id)!;
    first.focus();
    fireEvent.keyDown(first, { key: "End" });
    await waitFor(() => expect(document.activeElement).toBe(rowOf(list[COUNT - 1].id)));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    await waitFor(() => expect(document.activeElement).toBe(rowOf(list[COUNT - 2].id)));
    expect(rows().length).toBeLessThan(60);
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    await waitFor(() => expect(document.activeElement).toBe(rowOf(list[0].id)));
  });

  it("keeps the focused row while the view scrolls away from it, and renders what scrolls in", async () => {
    const list = showMany();
    await screen.findByText("doc-0.pdf");
    await waitFor(() => expect(rows().length).toBeLessThan(60));
    rowOf(list[0].id)!.focus();
    listTop = -150 * ROW_ESTIMATE;
    await act(async () => {
      document.querySelector("main")!.dispatchEvent(new Event("scroll"));
    });
    await waitFor(() => expect(rowOf(list[150].id)).toBeTruthy());
    expect(rowOf(list[20].id)).toBeUndefined();
    expect(document.activeElement).toBe(rowOf(list[0].id));
  });
});
