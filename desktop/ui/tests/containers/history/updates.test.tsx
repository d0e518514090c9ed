import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetClientsForTests, type Client } from "../../../src/client";
import { createShellUpdateClient, type UpdateClient } from "../../../src/client/update";
import type { UpdateStatus } from "../../../src/types";
import { createPreviewUpdateClient } from "../../../src/preview/update-demo";
import { progressPercent } from "../../../src/components/history/UpdateCard";
import { UpdateCardContainer } from "../../../src/containers/UpdateCard";
import { UpdateNoticeContainer } from "../../../src/containers/UpdateNotice";
import { FakeShell } from "../../support/fake-shell";
import { renderWithStore } from "../../support/store-harness";
import { quietClient, toastsOf } from "./fakes";

const STATUS: UpdateStatus = {
  current: "1.1.0",
  mode: "install",
  auto: true,
  phase: "up_to_date",
  version: null,
  progress: null,
  last_checked: null,
  error: null,
};

// The updater with its events and replies in the test's hands.
function fakeUpdater(first: Partial<UpdateStatus> | Error = {}) {
  const handlers = new Set<(s: UpdateStatus) => void>();
  const client = {
    status: vi.fn(async () => {
      if (first instanceof Error) throw first;
      return { ...STATUS, ...first };
    }),
    check: vi.fn(async () => ({ ...STATUS })),
    setAuto: vi.fn(async (_auto: boolean) => {}),
    install: vi.fn(async () => {}),
    openDownload: vi.fn(async (_lang: string) => {}),
    onStatus: vi.fn(async (h: (s: UpdateStatus) => void) => {
      handlers.add(h);
      return () => void handlers.delete(h);
    }),
    emit: (patch: Partial<UpdateStatus>) => act(() => handlers.forEach((h) => h({ ...STATUS, ...patch }))),
    listening: () => handlers.size,
  };
  resetClientsForTests({ update: client as UpdateClient });
  return client;
}

// The node, for the store the card's container runs under: its state read
// waits for ever, and nothing else is asked of it.
const quietNode = () => quietClient({ getState: () => new Promise(() => {}) }) as unknown as Client;

afterEach(() => resetClientsForTests());

describe("the update notice", () => {
  it("Later hides this version only; a status for another version shows it again", async () => {
    const updater = fakeUpdater({ phase: "ready", version: "1.2.0" });
    renderWithStore(<UpdateNoticeContainer />, { connect: false });
    expect(await screen.findByText("Update ready")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText("Update ready")).toBeNull();
    updater.emit({ phase: "ready", version: "1.2.0" });
    expect(screen.queryByText("Update ready")).toBeNull();
    updater.emit({ phase: "ready", version: "1.2.1" });
    expect(
      screen.getByText("Version 1.2.1 is downloaded and its signature verified. Restart to install it."),
    ).toBeTruthy();
  });

  it.each([
    [{ mode: "install", phase: "available", version: "2.0" }, null],
    [{ mode: "notify", phase: "available", version: "2.0" }, "A new version is out"],
    [{ mode: "notify", phase: "available", version: null }, null],
    [{ mode: "install", phase: "installing", version: "2.0" }, "Update ready"],
    [{ mode: "install", phase: "downloading", version: "2.0" }, null],
  ] as const)("%j shows %j", async (status, title) => {
    const updater = fakeUpdater();
    const { container } = renderWithStore(<UpdateNoticeContainer />, { connect: false });
    await waitFor(() => expect(updater.listening()).toBe(1));
    updater.emit(status);
    if (title) expect(screen.getByText(title)).toBeTruthy();
    else expect(container.textContent).toBe("");
  });

  it("restart installs; a failure is told as it is; the download page gets the UI language", async () => {
    const updater = fakeUpdater({ phase: "ready", version: "1.2.0" });
    const { toast } = renderWithStore(<UpdateNoticeContainer />, { connect: false });
    updater.install.mockRejectedValueOnce("signature mismatch");
    fireEvent.click(await screen.findByRole("button", { name: "Restart to update" }));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "signature mismatch"),
    );
    updater.emit({ phase: "installing", version: "1.2.0" });
    expect((screen.getByRole("button", { name: "Installing…" }) as HTMLButtonElement).disabled).toBe(true);
    updater.emit({ mode: "notify", phase: "available", version: "1.3.0" });
    fireEvent.click(screen.getByRole("button", { name: "Open download page" }));
    await waitFor(() => expect(updater.openDownload).toHaveBeenCalledWith("en"));
  });
});

describe("the update card", () => {
  const showCard = (first: Partial<UpdateStatus> | Error = {}) => {
    const updater = fakeUpdater(first);
    const rendered = renderWithStore(<UpdateCardContainer />, { client: quietNode() });
    return { updater, ...rendered, toast: toastsOf(rendered.store) };
  };

  it.each([
    [0.456, 46],
    [0, 0],
    [1, 100],
    [1.7, 100],
    [-0.2, 0],
  ])("progress %d is %d %%", (p, percent) => expect(progressPercent(p)).toBe(percent));

  it("a download at 0.456 shows its bar at 46 % labelled like the status", async () => {
    const { updater } = showCard();
    await screen.findByText("Updates");
    updater.emit({ phase: "downloading", version: "1.2.0", progress: 0.456 });
    const bar = screen.getByRole("progressbar", { name: "Downloading version 1.2.0…" });
    expect(bar.getAttribute("aria-valuenow")).toBe("46");
    expect((bar.firstElementChild as HTMLElement).style.width).toBe("46%");
    expect((screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement).disabled).toBe(true);
    updater.emit({ phase: "downloading", version: "1.2.0", progress: null });
    expect((screen.getByRole("progressbar").firstElementChild as HTMLElement).style.width).toBe("5%");
  });

  it.each([
    [{ mode: "install", phase: "available", version: "2.0" }, "Check now", "Version 2.0 is available to download."],
    [
      { mode: "notify", phase: "available", version: "2.0" },
      "Open download page",
      "Version 2.0 is available to download.",
    ],
    [
      { phase: "ready", version: "2.0" },
      "Restart to update",
      "Version 2.0 is downloaded and its signature verified. Restart to install it.",
    ],
    [{ phase: "idle" }, "Check now", "Not checked yet"],
    [{ phase: "mystery" }, "Check now", "Not checked yet"],
    [{ phase: "checking" }, "Check now", "Checking for updates…"],
  ] as const)("%j offers %j and reads %j", async (status, action, line) => {
    showCard(status);
    expect(await screen.findByRole("button", { name: action })).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("an error shows the failure text on its own line, and portable builds say so", async () => {
    showCard({ phase: "error", error: "timed out", mode: "notify" });
    expect(
      await screen.findByText("Couldn’t check for updates. Check your internet connection and try again."),
    ).toBeTruthy();
    expect(screen.getByText("timed out")).toBeTruthy();
    expect(screen.getByText("Version 1.1.0 · portable")).toBeTruthy();
  });

  it.each([
    [{ phase: "up_to_date" }, ["You’re up to date"]],
    [{ phase: "available", mode: "notify", version: "2.0" }, null],
  ] as const)("a check ending in %j toasts %j", async (reply, toasted) => {
    const { updater, toast } = showCard({ phase: "idle" });
    updater.check.mockResolvedValueOnce({ ...STATUS, ...reply });
    fireEvent.click(await screen.findByRole("button", { name: "Check now" }));
    await waitFor(() => expect(updater.check).toHaveBeenCalledTimes(1));
    await act(async () => {});
    if (toasted) expect(toast).toHaveBeenCalledWith(...toasted);
    else expect(toast).not.toHaveBeenCalled();
  });

  it("the automatic switch calls the updater; a failure is told as it is", async () => {
    const { updater, toast } = showCard();
    const auto = await screen.findByRole("switch", { name: "Check for updates automatically" });
    fireEvent.click(auto);
    await waitFor(() => expect(updater.setAuto).toHaveBeenCalledWith(false));
    await waitFor(() => expect(auto.getAttribute("aria-checked")).toBe("false"));
    updater.setAuto.mockRejectedValueOnce("read-only");
    fireEvent.click(auto);
    await waitFor(() => expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "read-only"));
  });

  it("a failing first read leaves the card empty until an event arrives", async () => {
    const { updater, container } = showCard(new Error("no updater"));
    await waitFor(() => expect(updater.status).toHaveBeenCalled());
    expect(container.textContent).toBe("");
    updater.emit({ phase: "up_to_date", last_checked: 1_700_000_000 });
    expect(screen.getByText("You’re up to date")).toBeTruthy();
    expect(screen.getByText(/^Last checked /)).toBeTruthy();
  });

  it("an event before the first reply wins over it", async () => {
    const updater = fakeUpdater({ phase: "idle" });
    let release!: () => void;
    updater.status.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          release = () => resolve({ ...STATUS, phase: "idle" });
        }),
    );
    renderWithStore(<UpdateCardContainer />, { client: quietNode() });
    await waitFor(() => expect(updater.status).toHaveBeenCalled());
    updater.emit({ phase: "checking" });
    await act(async () => release());
    expect(screen.getByText("Checking for updates…")).toBeTruthy();
  });
});

describe("the update client", () => {
  it("sends the shell's commands and hears its event", async () => {
    const shell = new FakeShell().answer("update_status", () => STATUS);
    const client = createShellUpdateClient(shell);
    expect(await client.status()).toEqual(STATUS);
    await client.setAuto(false);
    await client.openDownload("pt-BR");
    await client.install();
    await client.check();
    expect(shell.calls).toEqual([
      { name: "update_status", args: {} },
      { name: "update_set_auto", args: { auto: false } },
      { name: "update_open_download", args: { lang: "pt-BR" } },
      { name: "update_install", args: {} },
      { name: "update_check", args: {} },
    ]);
    const heard: UpdateStatus[] = [];
    const off = await client.onStatus((s) => heard.push(s));
    shell.emit("update-status", STATUS);
    off();
    shell.emit("update-status", STATUS);
    expect(heard).toEqual([STATUS]);
  });

  it("the preview pretends to download in steps and ends ready", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-17T10:00:00Z"));
    const client = createPreviewUpdateClient();
    expect((await client.status()).last_checked).toBe(Date.parse("2026-12-17T09:00:00Z") / 1000);
    const seen: (number | null)[] = [];
    await client.onStatus((s) => seen.push(s.progress));
    const done = client.check();
    await vi.advanceTimersByTimeAsync(1250);
    const reply = await done;
    expect(seen).toEqual([0, 0.2, 0.4, 0.6, 0.8, 1, null]);
    expect(reply).toMatchObject({
      phase: "ready",
      progress: null,
      last_checked: (Date.parse("2026-12-17T10:00:01.250Z") / 1000) | 0,
    });
    await client.install();
    expect((await client.status()).phase).toBe("installing");
  });

  it("the portable preview finds the newer version and only points to it", async () => {
    vi.useFakeTimers();
    const client = createPreviewUpdateClient(Date.now(), "notify");
    const phases: string[] = [];
    await client.onStatus((s) => phases.push(s.phase));
    const done = client.check();
    await vi.advanceTimersByTimeAsync(250);
    expect(await done).toMatchObject({ mode: "notify", phase: "available", version: "0.2.0-demo" });
    expect(phases).toEqual(["checking", "available"]);
  });
});
