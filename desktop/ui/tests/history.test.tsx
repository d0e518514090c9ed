import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, describe, expect, it, vi } from "vitest";
import { HistoryPage } from "../src/views/history";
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
} from "../src/views/history/filter";
import { fileKind, recordKind } from "../src/views/history/kinds";
import { translator } from "../src/i18n/translate";
import { device, fakeContext, fakeHistory, fakeMain, files, GONE, PHONE, record, renderEn } from "./history-fakes";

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

describe("the history page", () => {
  const show = (list = [record()], opts: { enabled?: boolean; devices?: ReturnType<typeof device>[] } = {}) => {
    const history = fakeHistory(list, opts.enabled ?? true);
    const main = fakeMain();
    const view = fakeContext(opts.devices);
    renderEn(<HistoryPage ctx={view.ctx} />);
    return { history, main, ...view };
  };
  const row = (name: string) => screen.getByText(name).closest("li") as HTMLElement;

  it("shows a long record's count in its title and at the end of its detail", async () => {
    const names = Array.from({ length: 200 }, (_, i) => `f${i}.bin`);
    show([record({ files: files(names), file_count: 250, finished_at: Math.floor(Date.now() / 1000) })]);
    const title = await screen.findByText("f0.bin");
    expect(screen.getByRole("region", { name: "Today" })).toBeTruthy();
    const r = row("f0.bin");
    expect(within(r).getByText("+249 more")).toBeTruthy();
    fireEvent.click(title);
    expect(within(r).getAllByRole("listitem")).toHaveLength(201);
    expect(within(r).getByText("+50 more")).toBeTruthy();
  });

  it("names a folder alike on both sides: the item sent, and the received files' first item", async () => {
    const now = Math.floor(Date.now() / 1000);
    show([
      record({
        id: "out",
        direction: "send",
        files: [{ name: "Project", path: "/home/me/Project", size: 70 }],
        file_count: 7,
        finished_at: now,
      }),
      record({
        id: "in",
        direction: "receive",
        files: [
          { name: "Project/doc1.pdf", path: "/dl/Project/doc1.pdf", size: 10 },
          { name: "Project/sub/notes.txt", path: "/dl/Project/sub/notes.txt", size: 10 },
        ],
        file_count: 7,
        finished_at: now,
      }),
    ]);
    await screen.findAllByText("Project");
    const titles = [...document.querySelectorAll(".hist-title")].map((e) => e.textContent);
    expect(titles).toEqual(["Project+6 more", "Project+6 more"]);
  });

  it("a burst of finished transfers within 400 ms reloads once", async () => {
    const { history, main } = show();
    await screen.findByText("photo.jpg");
    await waitFor(() => expect(main.listening()).toBe(1));
    vi.useFakeTimers();
    const done = { event: "transfer_done", peer: PHONE, incoming: true, report: {} } as never;
    for (let i = 0; i < 3; i++) {
      main.emit(i === 1 ? { event: "transfer_failed", peer: PHONE, incoming: false, error: "x" } : done);
      act(() => vi.advanceTimersByTime(150));
    }
    main.emit({ event: "device_changed" } as never);
    act(() => vi.advanceTimersByTime(399));
    expect(history.history).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(history.history).toHaveBeenCalledTimes(2);
    expect(history.historyStatus).toHaveBeenCalledTimes(2);
  });

  it("sending again to a device that was removed opens the chooser instead", async () => {
    const { main, openSend } = show([
      record({ direction: "send", peer: GONE, files: files(["a.pdf", "b.pdf"]), file_count: 2 }),
    ]);
    fireEvent.click(await screen.findByRole("button", { name: "Send again" }));
    expect(openSend).toHaveBeenCalledWith({ paths: ["/d/a.pdf", "/d/b.pdf"], clipboard: false });
    expect(main.sendFiles).not.toHaveBeenCalled();
  });

  it("sending again to a known device sends the saved paths and says so", async () => {
    const { main, toast } = show([
      record({
        direction: "send",
        peer_name: "Pixel",
        files: [
          { name: "a.pdf", path: "", size: 1 },
          { name: "b.pdf", path: "/d/b.pdf", size: 1 },
        ],
        file_count: 2,
      }),
    ]);
    fireEvent.click(await screen.findByRole("button", { name: "Send again" }));
    // Said once the send has started, not before.
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Sending again to Pixel…", false, null, "t-started"));
    expect(main.sendFiles).toHaveBeenCalledWith(PHONE, ["/d/b.pdf"]);
  });

  it("cancelling turn off leaves the switch on and calls nothing", async () => {
    const { history } = show();
    await screen.findByText("photo.jpg");
    const keep = screen.getByRole("switch", { name: "Keep history" });
    fireEvent.click(keep);
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Turn off the transfer history?")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(keep.getAttribute("aria-checked")).toBe("true");
    expect(history.setHistoryEnabled).not.toHaveBeenCalled();
    expect(screen.getByText("photo.jpg")).toBeTruthy();
  });

  it("turning off after confirming empties the list and offers to turn it on again", async () => {
    const { history } = show();
    await screen.findByText("photo.jpg");
    fireEvent.click(screen.getByRole("switch", { name: "Keep history" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Turn off" }));
    expect(await screen.findByText("Transfer history is off")).toBeTruthy();
    expect(history.setHistoryEnabled).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByRole("button", { name: "Turn on history" }));
    await waitFor(() => expect(history.setHistoryEnabled).toHaveBeenLastCalledWith(true));
    expect(await screen.findByText("No transfers yet")).toBeTruthy();
  });

  it("a failed transfer shows how far it got; a received file saved under another name says what it was sent as", async () => {
    show([
      record({ status: "failed", error: "transfer: cancelled", bytes: 4096, bytes_done: 1024 }),
      record({ files: [{ name: "photo (1).jpg", path: "/d/photo (1).jpg", size: 10, sent_as: "photo.jpg" }] }),
    ]);
    await screen.findByText("photo (1).jpg");
    expect(screen.getByText(/1\.0 KB \/ 4\.0 KB/)).toBeTruthy();
    fireEvent.click(row("photo (1).jpg"));
    expect(screen.getByText("sent as photo.jpg")).toBeTruthy();
  });

  it("a failed one-file transfer with a path offers Show in folder but not Open", async () => {
    show([record({ status: "failed", error: "io: No space left on device" })]);
    await screen.findByText("photo.jpg");
    const r = row("photo.jpg");
    expect(within(r).queryByRole("button", { name: "Open" })).toBeNull();
    expect(within(r).getByRole("button", { name: "Show in folder" })).toBeTruthy();
    expect(within(r).getByText("Failed").getAttribute("title")).toBe(
      "This PC's disk is full. Free some space and try again.",
    );
  });

  it.each([
    ["runnable", "For safety, this type of file is shown in its folder instead of being opened.", false, 1],
    [
      "no program to open setup.pdf",
      "No program on this PC opens setup.pdf. Install one, or open it from its folder.",
      true,
      0,
    ],
  ])("opening refused with %j tells %j", async (refusal, text, error, reveals) => {
    const { history, toast } = show([record({ files: files(["setup.pdf"]) })]);
    history.openFile.mockRejectedValueOnce(refusal);
    fireEvent.click(await screen.findByRole("button", { name: "Open" }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith(text, ...(error ? [true, refusal] : [])));
    await waitFor(() => expect(history.revealFile).toHaveBeenCalledTimes(reveals));
  });

  it("Delete removes the focused row and moves the focus to the one that followed", async () => {
    const { history } = show([
      record({ files: files(["a.txt"]) }),
      record({ files: files(["b.txt"]) }),
      record({ files: files(["c.txt"]) }),
    ]);
    await screen.findByText("a.txt");
    const first = row("a.txt");
    first.focus();
    fireEvent.keyDown(first, { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("b.txt"));
    fireEvent.keyDown(row("b.txt"), { key: "End" });
    expect(document.activeElement).toBe(row("c.txt"));
    fireEvent.keyDown(row("c.txt"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("c.txt"));
    fireEvent.keyDown(row("c.txt"), { key: "Home" });
    fireEvent.keyDown(row("a.txt"), { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(history.openFile).toHaveBeenCalledWith("/d/a.txt"));
    fireEvent.keyDown(row("a.txt"), { key: "Delete" });
    await waitFor(() => expect(screen.queryByText("a.txt")).toBeNull());
    expect(history.removeHistory).toHaveBeenCalledWith([expect.any(String)]);
    expect(document.activeElement).toBe(row("b.txt"));
  });

  it("a removal that fails keeps the record", async () => {
    const { history, toast } = show();
    history.removeHistory.mockRejectedValueOnce("locked");
    fireEvent.click(await screen.findByRole("button", { name: "Remove from history" }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "locked"));
    expect(screen.getByText("photo.jpg")).toBeTruthy();
  });

  it("a load failure shows the empty list and the error", async () => {
    const { history, toast } = show();
    history.history.mockRejectedValueOnce("agent gone");
    expect(await screen.findByText("No transfers yet")).toBeTruthy();
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "agent gone");
    expect((screen.getByRole("button", { name: "Clear history" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("search, Escape and reset: the query filters, Escape clears it, Reset restores every filter", async () => {
    show([record({ files: files(["ticket.pdf"]) }), record({ files: files(["cat.jpg"]) })]);
    await screen.findByText("cat.jpg");
    const box = screen.getByRole("searchbox", { name: "Search file names, paths and devices" });
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: "zzz" } });
    expect(screen.getByText("No transfers match")).toBeTruthy();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    fireEvent.keyDown(box, { key: "Escape" });
    window.removeEventListener("keydown", outer);
    expect(outer).not.toHaveBeenCalled();
    expect(screen.getByText("cat.jpg")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Reset filters" })).toBeNull();
    fireEvent.change(screen.getByRole("combobox", { name: "File type" }), { target: { value: "document" } });
    expect(screen.queryByText("cat.jpg")).toBeNull();
    expect(screen.getByText("1 transfer · 1 file · 10 B")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reset filters" }));
    expect(screen.getByText("cat.jpg")).toBeTruthy();
  });

  it("each keystroke marks what it matches and drops the marks it no longer matches, an open row's files too", async () => {
    show([
      record({ files: [{ name: "notes.txt", path: "/docs/alpha/notes.txt", size: 1 }] }),
      record({ files: files(["alpha.txt", "beta.txt"]), file_count: 2 }),
    ]);
    await screen.findByText("notes.txt");
    const box = screen.getByRole("searchbox", { name: "Search file names, paths and devices" });
    const marks = () =>
      [...document.querySelectorAll("[data-hist-row]")].map((li) => [
        li.querySelector(".hist-name")?.textContent,
        [...li.querySelectorAll("mark")].map((m) => m.textContent),
      ]);
    const type = (query: string) => fireEvent.change(box, { target: { value: query } });
    type("no");
    expect(marks()).toEqual([["notes.txt", ["no"]]]);
    // Listed by its path, the notes row loses the mark its name had.
    type("alpha");
    expect(marks()).toEqual([
      ["notes.txt", []],
      ["alpha.txt", ["alpha"]],
    ]);
    type("");
    expect(marks()).toEqual([
      ["notes.txt", []],
      ["alpha.txt", []],
    ]);
    fireEvent.click(screen.getByText("alpha.txt"));
    type("beta");
    expect(marks()).toEqual([["alpha.txt", ["beta"]]]);
    type("PIX");
    expect(marks()).toEqual([
      ["notes.txt", ["Pix"]],
      ["alpha.txt", ["Pix"]],
    ]);
  });

  it("the route's query replaces the search", async () => {
    fakeHistory([record({ files: files(["ticket.pdf"]) }), record({ files: files(["cat.jpg"]) })]);
    fakeMain();
    const { ctx } = fakeContext(undefined, { page: "history", q: "ticket" });
    renderEn(<HistoryPage ctx={ctx} />);
    expect(await screen.findByText("ticket")).toBeTruthy();
    expect(screen.queryByText("cat.jpg")).toBeNull();
  });

  it("clearing asks first and then empties the list", async () => {
    const { history } = show();
    await screen.findByText("photo.jpg");
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Only the list is cleared — received files stay where they are.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Clear history" }));
    expect(await screen.findByText("No transfers yet")).toBeTruthy();
    expect(history.clearHistory).toHaveBeenCalledTimes(1);
  });
});
