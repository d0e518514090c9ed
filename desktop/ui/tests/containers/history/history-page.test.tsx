import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, describe, expect, it, vi } from "vitest";
import { fakeHistory, fakeMain, files, GONE, PHONE, record, renderHistory, type device } from "./fakes";

// Local days and times are those of a fixed zone nine hours ahead of UTC,
// set before the cases below compute their times.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const savedTz = env.TZ;
env.TZ = "Asia/Seoul";
afterAll(() => {
  env.TZ = savedTz;
});

describe("the history page", () => {
  const show = (list = [record()], opts: { enabled?: boolean; devices?: ReturnType<typeof device>[] } = {}) => {
    const history = fakeHistory(list, opts.enabled ?? true);
    const main = fakeMain();
    const view = renderHistory(opts.devices);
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
    renderHistory(undefined, { page: "history", q: "ticket" });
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
