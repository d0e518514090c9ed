import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests } from "../../../src/client";
import type { DeviceView } from "../../../src/types";
import { createShellClient } from "../../../src/client/shell";
import { I18nProvider } from "../../../src/i18n/i18n";
import { mapPageUrl } from "../../../src/ui";
import { DeviceHeadActions, FindAlert } from "../../../src/components/control";
import { findMessage } from "../../../src/components/control/find";
import { controlCalls } from "../../../src/state/ducks/control";
import { createAppStore } from "../../../src/state/store";
import { rpcParams } from "./rpc";
import { FakeShell } from "../../support/fake-shell";

// The control calls bound to a store on the page's client, which each test sets.
const calls = controlCalls(createAppStore().dispatch);

const ID = "PIXEL-11111-22222-33333-44444-5";
const dev = (device_type: string, platform = "windows", state = "CONNECTED") =>
  ({
    info: { device_id: ID, device_type, platform, device_name: "Pixel" },
    display_name: "Pixel",
    fingerprint: "f",
    state,
    transport: "tcp",
    blocked: false,
    paired_at: 1,
    last_seen: 1,
    grants: {},
  }) as unknown as DeviceView;
const wrap = (node: ReactNode) => <I18nProvider initial={{ pref: "en", lang: "en" }}>{node}</I18nProvider>;

function setup(device: DeviceView, answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const shell = new FakeShell();
  for (const [name, reply] of Object.entries(answers)) shell.answer(name, reply);
  resetClientsForTests({ node: createShellClient(shell) });
  const toast = vi.fn();
  render(wrap(<DeviceHeadActions dev={device} toast={toast} calls={calls} />));
  const params = (method: string) => rpcParams(shell, method);
  return { shell, toast, params };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const box = (name: RegExp) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const NOW = () => Math.floor(Date.now() / 1000);

describe("find messages", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["  call me  ", "call me"],
    ["x".repeat(250), "x".repeat(200)],
  ])("%j is sent as %j", (typed, sent) => expect(findMessage(typed)).toBe(sent));

  it("the map page carries the point in its query and its fragment, to six decimals", () => {
    expect(mapPageUrl(37.5665351, 126.9779692)).toBe(
      "https://map.vhb.invalid/?mlat=37.566535&mlon=126.977969#map=17/37.566535/126.977969",
    );
    expect(mapPageUrl(-33.8, 151.2)).toBe(
      "https://map.vhb.invalid/?mlat=-33.800000&mlon=151.200000#map=17/-33.800000/151.200000",
    );
  });
});

describe("the head actions", () => {
  it.each([
    ["phone", "android", false],
    ["tablet", "other", false],
    ["laptop", "ios", false],
    ["laptop", "windows", true],
    ["desktop", "linux", true],
  ])("a %s on %s shows Lock: %s", (type, platform, shown) => {
    setup(dev(type, platform));
    expect(screen.getByRole("button", { name: "Find" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Lock" }) !== null).toBe(shown);
  });

  it("both are disabled with the offline note while the device is not connected", () => {
    setup(dev("laptop", "windows", "RECONNECTING"));
    for (const name of ["Find", "Lock"]) {
      expect(button(name).disabled).toBe(true);
      expect(button(name).title).toMatch(/^The device is offline/);
    }
  });
});

describe("the find dialog", () => {
  it("starts with sound, and location only for phones; unticking both disables Find", () => {
    setup(dev("laptop"));
    fireEvent.click(button("Find"));
    expect(screen.getByRole("dialog", { name: "Find Pixel" })).toBeTruthy();
    expect([box(/Play sound/).checked, box(/Show location/).checked]).toEqual([true, false]);
    const go = screen.getAllByRole("button", { name: "Find" }).pop() as HTMLButtonElement;
    expect(document.activeElement).toBe(go);
    fireEvent.click(box(/Play sound/));
    expect(go.disabled).toBe(true);
    fireEvent.click(box(/Show location/));
    expect(go.disabled).toBe(false);
  });

  it("sends blanks as no message and shows the ringing, the location and the device's note", async () => {
    const { params, shell } = setup(dev("phone", "android"), {
      "rpc:find_device": () => ({
        rang: true,
        location: { lat: 37.5665351, lon: 126.9779692, accuracy_m: 17.6, at: NOW() - 5 },
        note: "battery 12%",
      }),
    });
    fireEvent.click(button("Find"));
    expect(box(/Show location/).checked).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: /Message to show/ }), { target: { value: "   " } });
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Find" }).pop()!));
    expect(params("find_device")).toEqual([{ device: ID, ring: true, locate: true, message: null }]);
    expect(screen.getByText("Pixel is ringing")).toBeTruthy();
    expect(screen.getByText("37.56654, 126.97797")).toBeTruthy();
    expect(screen.getByText("within about 18 m · just now")).toBeTruthy();
    expect(screen.getByText("battery 12%")).toBeTruthy();
    await act(async () => fireEvent.click(button("Open map")));
    expect(params("open_path")).toEqual([{ path: mapPageUrl(37.5665351, 126.9779692) }]);
    expect(shell.calls.filter((c) => c.name === "rpc").length).toBe(2);
  });

  it("a refusal shows the warnings; unticking a box hides its line", async () => {
    setup(dev("phone", "android"), { "rpc:find_device": () => ({ rang: false, location: null, note: null }) });
    fireEvent.click(button("Find"));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Find" }).pop()!));
    expect(screen.getByText("Could not play a sound")).toBeTruthy();
    expect(screen.getByText("No location received")).toBeTruthy();
    fireEvent.click(box(/Show location/));
    expect(screen.queryByText("No location received")).toBeNull();
    fireEvent.click(box(/Play sound/));
    expect(screen.queryByText("Could not play a sound")).toBeNull();
  });

  it("a failure is said in the dialog that asked, not in a toast", async () => {
    const raw = "session: peer error Unauthorized: find_device: not allowed for this device";
    const { toast } = setup(dev("phone", "android"), { "rpc:find_device": () => Promise.reject(raw) });
    fireEvent.click(button("Find"));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Find" }).pop()!));
    const said = screen.getByRole("dialog").querySelector(".find-failure")!;
    expect(said.querySelector(".failure-text")!.textContent).toBe(
      "Pixel has not allowed “Find device”. On Pixel, allow it under Permissions.",
    );
    expect(said.querySelector("code")!.textContent).toBe(raw);
    expect(toast).not.toHaveBeenCalled();
  });
});

describe("remote lock", () => {
  it.each([
    [{ locked: true, note: null }, ["Pixel is locked"]],
    [{ locked: false, note: null }, ["Pixel could not lock its screen.", true, null]],
    [{ locked: false, note: "no screen locker" }, ["Pixel could not lock its screen.", true, "no screen locker"]],
  ])("asks first, then %j gives %j", async (reply, shown) => {
    const { toast, params } = setup(dev("laptop"), { "rpc:lock_device": () => reply });
    fireEvent.click(button("Lock"));
    const ask = screen.getByRole("alertdialog", { name: "Lock Pixel now?" });
    expect(ask.textContent).toContain("The screen locks immediately.");
    await act(async () => fireEvent.click(button("Lock now")));
    await waitFor(() => expect(toast).toHaveBeenCalledWith(...shown));
    expect(params("lock_device")).toEqual([{ device: ID }]);
  });

  it("cancelling sends nothing", async () => {
    const { params } = setup(dev("laptop"));
    fireEvent.click(button("Lock"));
    await act(async () => fireEvent.click(button("Cancel")));
    expect(params("lock_device")).toEqual([]);
  });
});

describe("the find alert", () => {
  const alert = (more = {}) => ({ from: ID, ring: true, locate: false, message: null, at: 1, ...more });

  it("a ringing request with a message and a location ask", () => {
    render(
      wrap(<FindAlert alert={alert({ locate: true, message: "where are you?" })} name="Pixel" onClose={() => {}} />),
    );
    const box = screen.getByRole("alertdialog", { name: "Pixel is looking for this computer" });
    expect(box.textContent).toContain("A sound is playing.");
    expect(box.querySelector("blockquote")!.textContent).toBe("where are you?");
    expect(box.textContent).toContain("It also asked for a location; PCs do not share one.");
    expect(document.activeElement).toBe(button("OK, found it"));
  });

  it("a silent request says another device is looking; the button and Escape only dismiss", () => {
    const onClose = vi.fn();
    render(wrap(<FindAlert alert={alert({ ring: false })} name="Pixel" onClose={onClose} />));
    const box = screen.getByRole("alertdialog");
    expect(box.textContent).toContain("Another of your devices is looking for this PC.");
    expect(box.querySelector("blockquote")).toBeNull();
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.click(button("OK, found it"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
