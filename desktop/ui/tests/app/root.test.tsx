import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { getClient, resetClientsForTests } from "../../src/client";
import type { NodeState } from "../../src/types";
import { createShellClient } from "../../src/client/shell";
import { createShellPrefsClient } from "../../src/client/shell-prefs";
import { App } from "../../src/app/App";
import { fixRoute, isPaletteShortcut, mergeSendRequest, stateDot } from "../../src/state/routes";
import { I18nProvider } from "../../src/i18n/i18n";
import { useAppView } from "../support/store-view";
import { readStateEarly } from "../../src/state/ducks/node";
import { renderHookWithStore } from "../support/store-harness";
import { FakeShell } from "../support/fake-shell";

const PHONE = "PHONE-11111-22222-33333-44444-5";
const LAPTOP = "LAPTO-11111-22222-33333-44444-5";
const device = (id: string, name: string, state: string, transport: string | null, type = "phone") => ({
  info: { device_id: id, device_type: type, platform: "android", device_name: name },
  display_name: name,
  fingerprint: "0000:0000:0000:0000",
  state,
  transport,
  blocked: state === "BLOCKED",
  paired_at: 1,
  last_seen: 1,
  grants: {},
});
const STATE = (
  devices = [device(PHONE, "Pixel", "CONNECTED", "tcp"), device(LAPTOP, "Work laptop", "RECONNECTING", null, "laptop")],
) =>
  ({
    me: { device_id: "ME000-1", device_type: "desktop", platform: "linux", device_name: "Desk" },
    fingerprint: "f",
    devices,
    transports: [],
    download_dir: "/d",
    version: "0.5.16",
    demo: false,
  }) as unknown as NodeState;

function withShell(state: () => NodeState = () => STATE()) {
  const shell = new FakeShell().answer("rpc:get_state", state).answer("edge_status", () => ({
    supported: true,
    starting: false,
    active: false,
    remote: false,
    device: null,
    side: null,
    error: null,
  }));
  resetClientsForTests({ node: createShellClient(shell) });
  return shell;
}

const renderApp = () =>
  render(
    <I18nProvider initial={{ pref: "en", lang: "en" }}>
      <App />
    </I18nProvider>,
  );

describe("routes", () => {
  it("welcome moves to the first device; a device that went falls back", () => {
    expect(fixRoute({ page: "welcome" }, STATE())).toEqual({ page: "device", id: PHONE });
    expect(fixRoute({ page: "device", id: "GONE" }, STATE())).toEqual({ page: "welcome" });
    expect(fixRoute({ page: "welcome" }, STATE([]))).toEqual({ page: "welcome" });
    expect(fixRoute({ page: "search" }, STATE())).toEqual({ page: "search" });
    expect(fixRoute({ page: "device", id: "X" }, null)).toEqual({ page: "device", id: "X" });
  });

  it.each([
    [null, { paths: ["/a"], clipboard: false }, { paths: ["/a"], clipboard: false }],
    [
      { paths: ["/a"], clipboard: false },
      { paths: ["/b"], clipboard: false },
      { paths: ["/a", "/b"], clipboard: false },
    ],
    [
      { paths: ["/a"], clipboard: false },
      { paths: [], clipboard: true },
      { paths: [], clipboard: true },
    ],
    [
      { paths: [], clipboard: true },
      { paths: ["/b"], clipboard: false },
      { paths: ["/b"], clipboard: false },
    ],
  ])("pending %j and %j give %j", (pending, incoming, merged) =>
    expect(mergeSendRequest(pending, incoming)).toEqual(merged),
  );

  it.each([
    [{ ctrlKey: true, key: "k" }, true],
    [{ metaKey: true, key: "K" }, true],
    [{ ctrlKey: true, shiftKey: true, key: "P" }, true],
    [{ ctrlKey: true, shiftKey: true, key: "K" }, false],
    [{ ctrlKey: true, altKey: true, key: "k" }, false],
    [{ ctrlKey: true, key: "p" }, false],
    [{ key: "k" }, false],
  ])("%j toggles the palette: %s", (keys, toggles) =>
    expect(isPaletteShortcut({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...keys })).toBe(
      toggles,
    ),
  );

  it.each([
    ["CONNECTED", "on"],
    ["BLOCKED", "blocked"],
    ["CONNECTING", "busy"],
    ["AUTHENTICATING", "busy"],
    ["RECONNECTING", "busy"],
    ["DISCONNECTED", ""],
    ["PAIRING", ""],
  ])("%s has dot %j", (s, dot) => expect(stateDot(s)).toBe(dot));
});

describe("the app root", () => {
  it("shows the skeleton until the first state, then the devices with state and transport", async () => {
    let release: (s: NodeState) => void = () => {};
    const shell = new FakeShell().answer("rpc:get_state", () => new Promise((r) => (release = r)));
    resetClientsForTests({ node: createShellClient(shell) });
    renderApp();
    expect(screen.getByRole("status", { name: "Loading…" })).toBeTruthy();
    await waitFor(() => expect(shell.calls.some((c) => c.name === "rpc")).toBe(true));
    await act(async () => release(STATE()));
    expect(await screen.findByText("Connected · TCP")).toBeTruthy();
    expect(screen.getByText("Reconnecting")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Pixel");
  });

  it("the first state with devices paints the first device's page at once, never the welcome page", async () => {
    withShell();
    const added: string[] = [];
    const seen = new MutationObserver((records) => {
      for (const r of records) r.addedNodes.forEach((n) => added.push(n.textContent ?? ""));
    });
    seen.observe(document.body, { childList: true, subtree: true });
    try {
      renderApp();
      expect(await screen.findByRole("heading", { level: 1, name: "Pixel" })).toBeTruthy();
      await new Promise((r) => setTimeout(r, 0));
      expect(added.some((text) => text.includes("Pixel"))).toBe(true);
      expect(added.filter((text) => text.includes("Welcome to Vantler"))).toEqual([]);
    } finally {
      seen.disconnect();
    }
  });

  it("a state read asked for before the first render makes that render the page: no skeleton, one read", async () => {
    const shell = withShell();
    const reads = () => shell.calls.filter((c) => JSON.stringify(c.args).includes("get_state"));
    readStateEarly(getClient);
    await waitFor(() => expect(reads().length).toBe(1));
    await new Promise((r) => setTimeout(r, 0));
    renderApp();
    expect(screen.queryByRole("status", { name: "Loading…" })).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Pixel");
    expect(await screen.findByText("Connected · TCP")).toBeTruthy();
    expect(reads().length).toBe(1);
  });

  it("a state read still on its way at the first render shows the skeleton, then its state", async () => {
    let release: (s: NodeState) => void = () => {};
    const shell = new FakeShell().answer("rpc:get_state", () => new Promise((r) => (release = r)));
    resetClientsForTests({ node: createShellClient(shell) });
    readStateEarly(getClient);
    renderApp();
    expect(screen.getByRole("status", { name: "Loading…" })).toBeTruthy();
    await waitFor(() => expect(shell.calls.some((c) => c.name === "rpc")).toBe(true));
    await act(async () => release(STATE()));
    expect(await screen.findByText("Connected · TCP")).toBeTruthy();
    expect(shell.calls.filter((c) => JSON.stringify(c.args).includes("get_state")).length).toBe(1);
  });

  it("Ctrl+K and Ctrl+Shift+P toggle the palette; Ctrl+Alt+K does nothing", async () => {
    withShell();
    renderApp();
    await screen.findByText("Connected · TCP");
    const palette = () => screen.queryByRole("dialog", { name: "Quick actions" });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(palette()).toBeTruthy();
    fireEvent.keyDown(window, { key: "P", ctrlKey: true, shiftKey: true });
    expect(palette()).toBeNull();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true, altKey: true });
    expect(palette()).toBeNull();
  });

  it("a send request adds paths to a pending one", async () => {
    const shell = withShell().answer("take_pending_send", () => ({ paths: ["/kept"], clipboard: false }));
    renderApp();
    expect(await screen.findByTitle("/kept")).toBeTruthy();
    await waitFor(() => expect(shell.listening("send-request")).toBe(1));
    act(() => shell.emit("send-request", { paths: ["/more"], clipboard: false }));
    expect(screen.getByTitle("/kept")).toBeTruthy();
    expect(screen.getByTitle("/more")).toBeTruthy();
  });

  it("the unread badge says 99+ and hides on the notifications page", async () => {
    const shell = withShell();
    renderApp();
    await screen.findByText("Connected · TCP");
    await waitFor(() => expect(shell.listening("node-event")).toBe(1));
    act(() => {
      for (let i = 0; i < 100; i++) {
        shell.emit("node-event", {
          event: "notification_received",
          from: PHONE,
          notification: {
            app: "a",
            app_id: "a",
            title: null,
            body: null,
            category: null,
            key: null,
            posted_at: 1,
            can_reply: false,
          },
        });
      }
    });
    expect(screen.getByText("99+")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Phone notifications/ }));
    expect(screen.queryByText("99+")).toBeNull();
  });

  it("a removed device's page falls back to welcome; a backend change reads the state again", async () => {
    let state = STATE();
    const shell = withShell(() => state);
    renderApp();
    await screen.findByText("Connected · TCP");
    state = STATE([]);
    await waitFor(() => expect(shell.listening("backend-changed")).toBe(1));
    await act(async () => shell.emit("backend-changed"));
    expect(await screen.findByRole("heading", { name: "Welcome to Vantler" })).toBeTruthy();
  });

  it("a pairing announces the device once", async () => {
    const shell = withShell();
    renderApp();
    await screen.findByText("Connected · TCP");
    await waitFor(() => expect(shell.listening("node-event")).toBe(1));
    await act(async () =>
      shell.emit("node-event", {
        event: "paired",
        sas: "1",
        device: { device_id: "NEW00-1", device_type: "phone", platform: "android", device_name: "New phone" },
      }),
    );
    expect(screen.getAllByRole("status").map((s) => s.textContent)).toContain("New phone is connected");
  });

  it("shell commands open a device, the history and the pairing dialog; one without a device opens nothing", async () => {
    const shell = withShell();
    window.vhbShell = shell;
    resetClientsForTests({ shell: createShellPrefsClient() });
    delete window.vhbShell;
    renderApp();
    expect(await screen.findByRole("heading", { level: 1, name: "Pixel" })).toBeTruthy();
    await waitFor(() => expect(shell.listening("shell-command")).toBe(1));
    act(() => shell.emit("shell-command", { action: "open-device", device: LAPTOP }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Work laptop");
    act(() => shell.emit("shell-command", { action: "open-device" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Work laptop");
    act(() => shell.emit("shell-command", { action: "history" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Transfer history");
    act(() => shell.emit("shell-command", { action: "pair" }));
    expect(screen.getByRole("dialog", { name: "Add a device" })).toBeTruthy();
  });
});

describe("the state holder", () => {
  it("toasts last 3,200 ms, errors 6,000 ms; equal texts both show", async () => {
    withShell();
    vi.useFakeTimers();
    const { result } = renderHookWithStore(() => useAppView());
    act(() => {
      result.current.toast("saved");
      result.current.toast("saved");
      result.current.toast("failed", true);
    });
    expect(result.current.toasts.map((t) => [t.id, t.text, t.error])).toEqual([
      [1, "saved", false],
      [2, "saved", false],
      [3, "failed", true],
    ]);
    act(() => vi.advanceTimersByTime(3199));
    expect(result.current.toasts).toHaveLength(3);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts.map((t) => t.id)).toEqual([3]);
    act(() => vi.advanceTimersByTime(2799));
    expect(result.current.toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts).toEqual([]);
  });

  it("a word that files go is gone once their transfer fails; a could-not of this PC is said here", async () => {
    const shell = withShell();
    const { result } = renderHookWithStore(() => useAppView());
    await waitFor(() => expect(shell.listening("node-event")).toBe(1));
    act(() => result.current.toast("Sending 2 files to Pixel…", false, null, "t1"));
    act(() =>
      shell.emit("node-event", {
        event: "transfer_progress",
        transfer_id: "t1",
        peer: PHONE,
        direction: "send",
        current_file: "a",
        files_done: 0,
        files_total: 2,
        bytes_done: 1,
        bytes_total: 9,
        bytes_per_sec: 1,
      }),
    );
    await waitFor(() => expect(result.current.transfers).toHaveLength(1));
    expect(result.current.toasts.map((x) => x.text)).toEqual(["Sending 2 files to Pixel…"]);
    act(() =>
      shell.emit("node-event", {
        event: "transfer_failed",
        peer: PHONE,
        incoming: false,
        transfer_id: "t1",
        error: "transfer: io: /d/a: No such file or directory",
      }),
    );
    expect(result.current.toasts).toEqual([]);
    act(() =>
      shell.emit("node-event", {
        event: "feature_refused",
        from: PHONE,
        feature: "lock_screen",
        reason: "could not lock: no screen locker",
      }),
    );
    expect(result.current.toasts.map((x) => [x.text, x.error, x.detail])).toEqual([
      ["Pixel asked to lock this PC, but its screen could not be locked.", true, "could not lock: no screen locker"],
    ]);
    // A plain refusal of this PC's own grants is only listed in the activity.
    act(() =>
      shell.emit("node-event", {
        event: "feature_refused",
        from: PHONE,
        feature: "camera",
        reason: "not allowed for this device",
      }),
    );
    expect(result.current.toasts).toHaveLength(1);
    expect(result.current.activity.map((a) => a.kind)).toEqual(["refused", "refused"]);
  });

  it("prompts clear only for their own id; an edge error while active shows no toast", async () => {
    const shell = withShell();
    const { result } = renderHookWithStore(() => useAppView());
    await waitFor(() => expect(shell.listening("edge-state")).toBe(1));
    const peer = { device_id: PHONE, device_type: "phone", platform: "android", device_name: "Pixel" };
    act(() => {
      shell.emit("pairing-request", { id: 7, peer, sas: "123 456" });
      shell.emit("consent-request", { id: 8, peer, capability: "camera" });
      shell.emit("pairing-resolved", { id: 6, accepted: true });
      shell.emit("consent-resolved", { id: 9, accepted: false });
    });
    expect(result.current.pairing?.id).toBe(7);
    expect(result.current.consent?.id).toBe(8);
    act(() => {
      shell.emit("pairing-resolved", { id: 7, accepted: true });
      shell.emit("consent-resolved", { id: 8, accepted: false });
    });
    expect(result.current.pairing).toBeNull();
    expect(result.current.consent).toBeNull();
    const edge = { supported: true, starting: false, remote: false, device: PHONE, side: "left" };
    act(() => shell.emit("edge-state", { ...edge, active: true, error: "lag" }));
    expect(result.current.toasts).toEqual([]);
    act(() => shell.emit("edge-state", { ...edge, active: false, error: "peer left" }));
    expect(result.current.toasts.map((t) => [t.text, t.error, t.detail])).toEqual([
      ["Screen-edge crossing ended.", true, "peer left"],
    ]);
  });

  it("progress reports wait for the next frame and land together, ahead of any later event", async () => {
    const shell = withShell();
    let renders = 0;
    const { result } = renderHookWithStore(() => {
      renders++;
      return useAppView();
    });
    await waitFor(() => expect(shell.listening("node-event")).toBe(1));
    await waitFor(() => expect(result.current.state).not.toBeNull());
    vi.useFakeTimers();
    const progress = (id: string, done: number, file: string) => ({
      event: "transfer_progress",
      transfer_id: id,
      peer: PHONE,
      direction: "receive",
      current_file: file,
      files_done: 0,
      files_total: 2,
      bytes_done: done,
      bytes_total: 1000,
      bytes_per_sec: 100,
    });
    const before = renders;
    // Each report its own task, as the shell delivers them.
    for (let i = 1; i <= 5; i++) act(() => shell.emit("node-event", progress("t1", i * 100, `f${i}.bin`)));
    act(() => shell.emit("node-event", progress("t2", 50, "g.bin")));
    expect(renders).toBe(before);
    expect(result.current.transfers).toEqual([]);
    act(() => vi.advanceTimersByTime(100));
    expect(renders).toBe(before + 1);
    expect(result.current.transfers.map((r) => [r.id, r.done, r.file])).toEqual([
      ["t2", 50, "g.bin"],
      ["t1", 500, "f5.bin"],
    ]);
    // A report still waiting is applied before the end that follows it:
    // the finished row keeps the file that report named.
    act(() => shell.emit("node-event", progress("t1", 900, "f9.bin")));
    act(() =>
      shell.emit("node-event", {
        event: "transfer_done",
        peer: PHONE,
        incoming: true,
        report: {
          transfer_id: "t1",
          files: 2,
          bytes: 1000,
          resumed_bytes: 0,
          saved_paths: [],
        },
      }),
    );
    expect(result.current.transfers.find((r) => r.id === "t1")).toMatchObject({
      status: "done",
      file: "f9.bin",
      done: 1000,
    });
  });

  it("names a device by its display name, else the id's first group", async () => {
    withShell();
    const { result } = renderHookWithStore(() => useAppView());
    await waitFor(() => expect(result.current.state).not.toBeNull());
    expect(result.current.nameOf(PHONE)).toBe("Pixel");
    expect(result.current.nameOf("ZZZZZ-1-2")).toBe("ZZZZZ");
    expect(result.current.nameOf("")).toBe("");
  });

  it("a failing first read is only logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = new FakeShell().answer("rpc:get_state", () => Promise.reject("no back end"));
    resetClientsForTests({ node: createShellClient(shell) });
    const { result } = renderHookWithStore(() => useAppView());
    await waitFor(() => expect(warn).toHaveBeenCalledWith("first state read failed", "no back end"));
    expect(result.current.state).toBeNull();
    expect(result.current.toasts).toEqual([]);
  });
});
