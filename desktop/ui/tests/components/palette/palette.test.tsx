import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests, type Client } from "../../../src/client";
import { createDemo } from "../../../src/preview/demo";
import type { ShellClient } from "../../../src/client/shell-prefs";
import { translator } from "../../../src/i18n/translate";
import { CommandPalette } from "../../../src/components/palette";
import { buildCommands, dynamicCommands } from "../../../src/containers/paletteCommands";
import { matchText, scoreCommand } from "../../../src/components/palette/match";
import { readRecent, RECENT_KEY } from "../../../src/components/palette/recent";
import { paletteCalls } from "../../../src/state/ducks/palette";
import { createAppStore } from "../../../src/state/store";
import { device, fakeContext, nodeState, renderIn } from "../../support/palette-ctx";

// The palette's calls bound to a store on the page's clients, which each test sets.
const calls = paletteCalls(createAppStore().dispatch);
const PIXEL = "PIXEL-1";
const LAPTOP = "LAPTOP-2";
const DEVICES = [
  device(PIXEL, "Pixel"),
  device(LAPTOP, "Work laptop", "DISCONNECTED"),
  device("BAD-3", "Old tab", "BLOCKED", true),
];

function openPalette(devices = DEVICES, client?: Partial<Client>) {
  const world = createDemo(false);
  resetClientsForTests({ node: { ...world.client, ...client } as Client });
  const { ctx, app } = fakeContext(nodeState(devices));
  const onClose = vi.fn();
  const t = translator("en");
  const commands = buildCommands({ t, lang: "en", setLang: () => {}, ...ctx, ...app, calls });
  const view = renderIn(
    <CommandPalette
      commands={commands}
      dynamic={(q) => dynamicCommands({ t, go: ctx.go }, q)}
      shortcut="Ctrl+K"
      onClose={onClose}
      onFail={app.fail}
    />,
  );
  const input = screen.getByRole("combobox");
  const type = (q: string) => fireEvent.change(input, { target: { value: q } });
  const key = (k: string, extra: object = {}) => fireEvent.keyDown(input, { key: k, ...extra });
  const options = () => screen.getAllByRole("option");
  const selected = () => options().findIndex((o) => o.getAttribute("aria-selected") === "true");
  return { ctx, app, onClose, view, input, type, key, options, selected };
}

const commandsFor = (devices = DEVICES) =>
  buildCommands({
    t: translator("en"),
    lang: "en",
    setLang: () => {},
    state: nodeState(devices),
    go: () => {},
    openPair: () => {},
    openSend: () => {},
    setTransfers: () => {},
    sendFiles: async () => true,
    toast: () => {},
    calls,
  });

describe("the matcher", () => {
  it.each([
    // Not a substring: s at 0 (10 + 25), f after the space (10 + 25), 9 characters untaken.
    ["sf", "Send files…", 69.1, [0, 5]],
    ["files", "Send files…", 1245, [5, 6, 7, 8, 9]],
    ["SEND", "Send files…", 1240, [0, 1, 2, 3]],
    ["end", "Send files…", 1029, [1, 2, 3]],
    ["s f", "Send files…", 69.1, [0, 5]],
    ["se", "Pixel send", 1214, [6, 7]],
    ["  ", "anything", 0, []],
  ])("%j against %j scores %d with hits %j", (query, text, score, hits) => {
    const m = matchText(query, text);
    expect(m?.score).toBeCloseTo(score, 6);
    expect(m?.hits).toEqual(hits);
  });

  it.each([
    ["xyz", "Send files…"],
    ["fz", "Send files…"],
    ["sendd", "Send"],
  ])("%j does not match %j", (q, text) => expect(matchText(q, text)).toBeNull());

  it("a title match counts fifty more, a keyword-only match half and marks nothing", () => {
    const sendFiles = commandsFor().find((c) => c.id === "act.sendFiles")!;
    expect(scoreCommand("sf", sendFiles)?.score).toBeCloseTo(119.1, 6);
    expect(scoreCommand("files", sendFiles)?.score).toBe(1295);
    const keyword = scoreCommand("전송", sendFiles)!;
    const rest = matchText("전송", ` ${sendFiles.groupTitle} ${sendFiles.keywords}`)!;
    expect(keyword.score).toBe(rest.score / 2);
    expect(keyword.hits).toEqual([]);
    expect(scoreCommand("qqqq", sendFiles)).toBeNull();
  });

  it("commands skip blocked devices and offer only the other of Korean and English", () => {
    const ids = commandsFor().map((c) => c.id);
    expect(ids).toContain(`dev.clip.${LAPTOP}`);
    expect(ids.some((id) => id.includes("BAD-3"))).toBe(false);
    expect(ids.filter((id) => id.startsWith("set.lang."))).toEqual(["set.lang.ko"]);
    expect(ids.slice(0, 8)).toEqual([
      "act.sendFiles",
      "act.sendFolder",
      "act.sendClip",
      "act.pair",
      "act.history",
      "act.received",
      "act.clearDock",
      "act.testNotify",
    ]);
  });
});

describe("what the commands do", () => {
  const PICKED = ["/home/me/a.mp4"];
  function setup() {
    const client = {
      pickFiles: vi.fn(async () => PICKED),
      pickFolder: vi.fn(async () => "/home/me/Photos"),
      sendFiles: vi.fn(async () => {}),
      revealPath: vi.fn(async () => null),
      sendClipboard: vi.fn(async () => null),
    };
    resetClientsForTests({ node: client as unknown as Client });
    const shell = { testNotification: vi.fn(async () => {}) };
    resetClientsForTests({ shell: shell as unknown as ShellClient });
    const fx = {
      go: vi.fn(),
      openPair: vi.fn(),
      openSend: vi.fn(),
      setTransfers: vi.fn(),
      toast: vi.fn(),
      setLang: vi.fn(),
      sendFiles: vi.fn(async () => true),
    };
    const commands = buildCommands({ t: translator("en"), lang: "en", state: nodeState(DEVICES), ...fx, calls });
    const run = (id: string) => commands.find((c) => c.id === id)!.run();
    return { client, shell, fx, run };
  }

  it.each<[string, (s: ReturnType<typeof setup>) => void]>([
    ["act.sendFiles", (s) => expect(s.fx.openSend).toHaveBeenCalledWith({ paths: PICKED, clipboard: false })],
    [
      "act.sendFolder",
      (s) => expect(s.fx.openSend).toHaveBeenCalledWith({ paths: ["/home/me/Photos"], clipboard: false }),
    ],
    ["act.sendClip", (s) => expect(s.fx.openSend).toHaveBeenCalledWith({ paths: [], clipboard: true })],
    ["act.pair", (s) => expect(s.fx.openPair).toHaveBeenCalled()],
    ["act.history", (s) => expect(s.fx.go).toHaveBeenCalledWith({ page: "history" })],
    ["act.received", (s) => expect(s.client.revealPath).toHaveBeenCalledWith("/home/me/Received")],
    [
      "act.testNotify",
      (s) => {
        expect(s.shell.testNotification).toHaveBeenCalled();
        expect(s.fx.toast).toHaveBeenCalledWith(
          "Test notification sent. If you do not see it, check your OS notification settings.",
        );
      },
    ],
    [`dev.open.${LAPTOP}`, (s) => expect(s.fx.go).toHaveBeenCalledWith({ page: "device", id: LAPTOP })],
    [`dev.files.${PIXEL}`, (s) => expect(s.fx.sendFiles).toHaveBeenCalledWith(PIXEL, PICKED)],
    [`dev.clip.${PIXEL}`, (s) => expect(s.client.sendClipboard).toHaveBeenCalledWith(PIXEL, null)],
    ["nav.drop", (s) => expect(s.fx.go).toHaveBeenCalledWith({ page: "drop" })],
    ["set.security", (s) => expect(s.fx.go).toHaveBeenCalledWith({ page: "settings", tab: "security" })],
    ["set.shortcut", (s) => expect(s.fx.go).toHaveBeenCalledWith({ page: "settings", tab: "general" })],
    ["set.lang.ko", (s) => expect(s.fx.setLang).toHaveBeenCalledWith("ko")],
  ])("%s", async (id, expectation) => {
    const s = setup();
    await s.run(id);
    expectation(s);
  });

  it("clearing the dock keeps the active rows; an empty pick sends nothing", async () => {
    const s = setup();
    await s.run("act.clearDock");
    const keep = s.fx.setTransfers.mock.calls[0][0] as (rows: { status: string }[]) => unknown;
    expect(keep([{ status: "done" }, { status: "active" }, { status: "failed" }])).toEqual([{ status: "active" }]);
    s.client.pickFiles.mockResolvedValue([]);
    await s.run(`dev.files.${PIXEL}`);
    await s.run("act.sendFiles");
    expect(s.client.sendFiles).not.toHaveBeenCalled();
    expect(s.fx.openSend).not.toHaveBeenCalled();
  });
});

describe("the palette", () => {
  it("a keyword-only query lists the command without marks; no hits say so and keep the searches", () => {
    const p = openPalette();
    p.type("전송");
    const row = p.options().find((o) => o.textContent?.includes("Send files…"))!;
    expect(row).toBeTruthy();
    expect(row.querySelector("mark")).toBeNull();
    p.type("sf");
    const marks = p
      .options()
      .find((o) => o.textContent?.startsWith("Send files…A"))!
      .querySelectorAll("mark");
    expect(Array.from(marks, (m) => m.textContent)).toEqual(["S", "f"]);
    expect(screen.getByText("Results")).toBeTruthy();
    p.type("zzqx");
    expect(screen.getByText("No actions match “zzqx”")).toBeTruthy();
    expect(p.options().map((o) => o.textContent)).toEqual([
      "Search transfer history for “zzqx”",
      "Search files on all devices",
    ]);
  });

  it("Page Down from row 3 of 8 wraps to row 2; the arrows, Tab, Home and End move too", () => {
    const p = openPalette();
    p.type("settings");
    expect(p.options()).toHaveLength(8);
    p.key("ArrowDown");
    p.key("ArrowDown");
    p.key("Tab");
    expect(p.selected()).toBe(3);
    p.key("PageDown");
    expect(p.selected()).toBe(2);
    p.key("PageUp");
    expect(p.selected()).toBe(3);
    p.key("Tab", { shiftKey: true });
    expect(p.selected()).toBe(2);
    p.key("End");
    expect(p.selected()).toBe(2);
    p.key("End", { ctrlKey: true });
    expect(p.selected()).toBe(7);
    p.key("ArrowDown");
    expect(p.selected()).toBe(0);
    p.key("ArrowUp");
    expect(p.selected()).toBe(7);
    p.type("setting");
    expect(p.selected()).toBe(0);
  });

  it("Escape first clears the text, then closes; it never reaches handlers outside", () => {
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    const p = openPalette();
    p.type("pair");
    p.key("Escape");
    expect((p.input as HTMLInputElement).value).toBe("");
    expect(p.onClose).not.toHaveBeenCalled();
    p.key("Escape");
    expect(p.onClose).toHaveBeenCalledTimes(1);
    expect(outside).not.toHaveBeenCalled();
    window.removeEventListener("keydown", outside);
  });

  it("running keeps the last five, newest first; a gone device stays stored but is not shown", async () => {
    const runs = ["act.history", "act.pair", "nav.sync", `dev.open.${PIXEL}`, "set.general", "nav.ai"];
    for (const id of runs) {
      const p = openPalette();
      const title = commandsFor().find((c) => c.id === id)!.title;
      p.type(title);
      fireEvent.click(p.options().find((o) => o.textContent?.startsWith(title))!);
      expect(p.onClose).toHaveBeenCalled();
      p.view.unmount();
    }
    expect(readRecent()).toEqual(["nav.ai", "set.general", `dev.open.${PIXEL}`, "nav.sync", "act.pair"]);
    const p = openPalette([device(LAPTOP, "Work laptop")]);
    const list = p.options().map((o) => o.textContent);
    expect(screen.getAllByRole("presentation")[0].textContent).toBe("Recent");
    expect(list.slice(0, 4)).toEqual([
      "Go to AI assistant",
      "Settings: General",
      "Go to Folder sync",
      "Pair a new device",
    ]);
    expect(list.filter((t) => t === "Pair a new device")).toHaveLength(1);
  });

  it("Enter runs the selected row after closing; a failure is the generic error toast", async () => {
    const p = openPalette(DEVICES, { sendClipboard: () => Promise.reject(new Error("peer went away")) });
    p.type("clipboard pixel");
    expect(p.options()[0].textContent).toContain("Send clipboard to Pixel");
    p.key("Enter");
    expect(p.onClose).toHaveBeenCalled();
    await waitFor(() =>
      expect(p.app.toast).toHaveBeenCalledWith("That did not work. Try again.", true, "peer went away"),
    );
  });

  it("Enter and Escape that end an input method's composition leave the list alone", () => {
    const p = openPalette();
    p.type("전송");
    p.key("Enter", { isComposing: true });
    p.key("Escape", { keyCode: 229 });
    expect(p.onClose).not.toHaveBeenCalled();
    expect((p.input as HTMLInputElement).value).toBe("전송");
    p.key("Enter");
    expect(p.onClose).toHaveBeenCalled();
  });

  it("a device's clipboard command toasts with its name; the searches carry the text", async () => {
    const p = openPalette();
    p.type("clip work");
    p.key("Enter");
    await waitFor(() => expect(p.app.toast).toHaveBeenCalledWith("Clipboard sent to Work laptop"));
    p.view.unmount();
    const q = openPalette();
    q.type("  report  ");
    fireEvent.click(screen.getByText("Search transfer history for “report”"));
    await waitFor(() => expect(q.ctx.go).toHaveBeenCalledWith({ page: "history", q: "report" }));
  });

  it("the mouse selects on hover, a press keeps the focus in the field, the backdrop closes", () => {
    const p = openPalette();
    expect(document.activeElement).toBe(p.input);
    fireEvent.mouseMove(p.options()[2]);
    expect(p.selected()).toBe(2);
    const press = fireEvent.mouseDown(p.options()[2]);
    expect(press).toBe(false);
    fireEvent.mouseDown(document.querySelector(".palette-backdrop")!);
    expect(p.onClose).toHaveBeenCalled();
  });

  it("focus goes back to where it was when the palette closes", () => {
    const button = document.createElement("button");
    document.body.appendChild(button);
    button.focus();
    const p = openPalette();
    expect(document.activeElement).toBe(p.input);
    act(() => p.view.unmount());
    expect(document.activeElement).toBe(button);
    button.remove();
  });

  it.each([
    ["not json", []],
    [JSON.stringify([1, "act.pair", null, "nav.ai"]), ["act.pair", "nav.ai"]],
    [JSON.stringify({ a: 1 }), []],
  ])("a stored recent list %j reads as %j", (stored, read) => {
    localStorage.setItem(RECENT_KEY, stored);
    expect(readRecent()).toEqual(read);
  });

  it("a storage that refuses writes still runs the command", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    const p = openPalette();
    p.type("pair a new");
    p.key("Enter");
    expect(p.onClose).toHaveBeenCalled();
    return waitFor(() => expect(p.ctx.openPair).toHaveBeenCalled());
  });
});
