import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DeviceSearchResult, SearchHit } from "../../../src/types";
import { localPath, remotePath } from "../../../src/components/tools";
import { SearchPageContainer } from "../../../src/containers/SearchPage";
import { deferred, device, LAPTOP, PHONE } from "../../support/pages-helpers";
import { renderTool } from "./tools-harness";

const hit = (name: string, path = name, folder = "Docs"): SearchHit => ({
  folder,
  path,
  name,
  size: 2048,
  modified: 1_700_000_000,
  snippet: null,
  score: 1,
});
const group = (over: Partial<DeviceSearchResult>): DeviceSearchResult => ({
  device: PHONE,
  name: "Phone",
  local: false,
  results: { hits: [], indexed: 10, truncated: false },
  error: null,
  ...over,
});

function setup(search = vi.fn(async (): Promise<DeviceSearchResult[]> => []), extra = {}) {
  const h = renderTool(
    <SearchPageContainer />,
    { sharedFolders: async () => [{ name: "Docs", path: "D:\\Docs\\" }], search, ...extra },
    [device(PHONE, "Pixel"), device(LAPTOP, "Old", { state: "DISCONNECTED" })],
  );
  return { ...h, search, box: screen.getByRole("searchbox", { name: "Search" }) };
}

describe("the search page", () => {
  it("searches 400 ms after typing two letters, never after one", async () => {
    vi.useFakeTimers();
    const { search, box } = setup();
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: " a " } });
    await act(async () => vi.advanceTimersByTime(2000));
    expect(search).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Search" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: "ab" } });
    await act(async () => vi.advanceTimersByTime(399));
    expect(search).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(search).toHaveBeenCalledWith("ab", 30);
  });

  it("each change restarts the wait; Enter searches at once and only once", async () => {
    vi.useFakeTimers();
    const { search, box } = setup();
    fireEvent.change(box, { target: { value: "in" } });
    await act(async () => vi.advanceTimersByTime(300));
    fireEvent.change(box, { target: { value: "inv" } });
    await act(async () => vi.advanceTimersByTime(300));
    expect(search).not.toHaveBeenCalled();
    fireEvent.submit(box.closest("form")!);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(search.mock.calls).toEqual([["inv", 30]]);
  });

  it("drops the reply of a slower, earlier search", async () => {
    const slow = deferred<DeviceSearchResult[]>();
    const fast = deferred<DeviceSearchResult[]>();
    const search = vi.fn().mockReturnValueOnce(slow.promise).mockReturnValueOnce(fast.promise);
    const { box } = setup(search);
    fireEvent.change(box, { target: { value: "rep" } });
    fireEvent.submit(box.closest("form")!);
    await waitFor(() => expect(search).toHaveBeenCalledTimes(1));
    fireEvent.change(box, { target: { value: "report" } });
    fireEvent.submit(box.closest("form")!);
    await waitFor(() => expect(search).toHaveBeenCalledTimes(2));
    await act(async () =>
      fast.resolve([group({ results: { hits: [hit("report.pdf")], indexed: 3, truncated: false } })]),
    );
    await act(async () =>
      slow.resolve([group({ results: { hits: [hit("rep-old.txt")], indexed: 3, truncated: false } })]),
    );
    expect([...document.querySelectorAll(".pg-name")].map((n) => n.textContent)).toEqual(["report.pdf"]);
    expect(screen.getByText("report", { selector: "mark" })).toBeTruthy();
    expect(box.closest("form")!.querySelector(".spinner")).toBeNull();
  });

  it("shows the empty state first, then no-match above the groups and a failed group's error", async () => {
    const { box } = setup(
      vi.fn(async () => [
        group({ device: "MEPC0-11111", local: true, name: "x" }),
        group({ device: LAPTOP, name: "Laptop", results: null, error: "connection: no known address for LAPTOP" }),
      ]),
    );
    expect(screen.getByText("Search all your devices at once")).toBeTruthy();
    expect(screen.getByText("Searches the shared folders of this PC and 1 connected device")).toBeTruthy();
    fireEvent.change(box, { target: { value: "zz" } });
    fireEvent.submit(box.closest("form")!);
    const none = await screen.findByText("No files match “zz”");
    const groups = screen.getAllByRole("region");
    expect(none.compareDocumentPosition(groups[0]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(within(groups[0]).getByText("Desk")).toBeTruthy();
    expect(within(groups[0]).getByText("This PC")).toBeTruthy();
    expect(within(groups[1]).getByText("Old")).toBeTruthy();
    expect(within(groups[1]).getByText("Old is not reachable. It may be off or on another network.")).toBeTruthy();
    expect(within(groups[1]).getByText("connection: no known address for LAPTOP")).toBeTruthy();
    expect(within(groups[1]).queryByRole("listitem")).toBeNull();
    expect(screen.queryByText("Search all your devices at once")).toBeNull();
  });

  it.each([
    [{ name: "Docs", path: "D:\\Docs\\" }, "2026/a.pdf", "D:\\Docs\\2026\\a.pdf"],
    [{ name: "Docs", path: "/home/me/Docs/" }, "2026//a.pdf", "/home/me/Docs/2026/a.pdf"],
    [{ name: "Root", path: "/" }, "a.pdf", "/a.pdf"],
  ])("a local hit in %j at %s lies at %s", (folder, path, full) => expect(localPath(folder, path)).toBe(full));

  it("reveals a local hit, downloads a remote one without empty components, and names a missing folder", async () => {
    const reveal = vi.fn(async () => undefined);
    const fetch = vi.fn(async () => "C:\\Downloads\\a.pdf");
    const { box, toast } = setup(
      vi.fn(async () => [
        group({
          device: "MEPC0",
          local: true,
          results: { hits: [hit("a.pdf", "2026/a.pdf"), hit("b.pdf", "b.pdf", "Gone")], indexed: 2, truncated: true },
        }),
        group({ results: { hits: [hit("c.pdf", "x//c.pdf", "Phone")], indexed: 1, truncated: false } }),
      ]),
      { revealPath: reveal, fetchShared: fetch },
    );
    fireEvent.change(box, { target: { value: "pdf" } });
    fireEvent.submit(box.closest("form")!);
    const shows = await screen.findAllByRole("button", { name: "Show in folder" });
    expect(screen.getByText("Too many files — only part of them is indexed.")).toBeTruthy();
    expect(screen.getByText("2 results · 2 files indexed")).toBeTruthy();
    fireEvent.click(shows[0]);
    await waitFor(() => expect(reveal).toHaveBeenCalledWith("D:\\Docs\\2026\\a.pdf"));
    fireEvent.click(shows[1]);
    await waitFor(() => expect(toast).toHaveBeenCalledWith("The shared folder of this file was not found", true));
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(fetch).toHaveBeenCalledWith(PHONE, ["Phone", "x", "c.pdf"]));
    expect(remotePath(hit("d", "/a//b/"))).toEqual(["Docs", "a", "b"]);
  });

  it("shows a failed search's text as an error", async () => {
    const { box, toast } = setup(vi.fn(async () => Promise.reject(new Error("index busy"))));
    fireEvent.change(box, { target: { value: "ab" } });
    fireEvent.submit(box.closest("form")!);
    await waitFor(() => expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "index busy"));
  });
});
