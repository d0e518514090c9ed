import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../../../src/components/settings";
import { HotspotJoinCardContainer } from "../../../src/containers/HotspotJoinCard";
import { SettingsPageContainer } from "../../../src/containers/SettingsPage";
import { WalkAwayLockCardContainer } from "../../../src/containers/WalkAwayLockCard";
import { go } from "../../../src/state/ducks/nav";
import type { Route } from "../../../src/types";
import {
  BLOCKED,
  demoClient,
  device,
  fakeShellClient,
  nodeState,
  PHONE_A,
  PHONE_B,
  renderIn,
  renderSettings,
  TABLET,
} from "../../support/settings-kit";

// The page alone, its cards left empty.
const NO_CARDS = { shell: null, hotspot: null, update: null, sharedFolders: null, walkAway: null, organisation: null };
const page = (route: Route = { page: "settings" }) => (
  <SettingsPage
    state={nodeState()}
    route={route}
    storedName={null}
    onRename={async () => {}}
    onRenamed={async () => {}}
    cards={NO_CARDS}
  />
);

describe("settings tabs", () => {
  it("arrows move the selection and the focus, wrapping at both ends", async () => {
    demoClient();
    fakeShellClient();
    renderSettings(<SettingsPageContainer />);
    const general = screen.getByRole("tab", { name: "General" });
    expect(general.getAttribute("aria-selected")).toBe("true");
    expect(screen.getAllByRole("tab").map((tab) => tab.tabIndex)).toEqual([0, -1, -1, -1]);
    fireEvent.keyDown(general, { key: "ArrowLeft" });
    const about = screen.getByRole("tab", { name: "About" });
    expect(about.getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(about);
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe(about.id);
    fireEvent.keyDown(about, { key: "ArrowRight" });
    expect(document.activeElement).toBe(general);
    expect(await screen.findByRole("heading", { name: "Global shortcut" })).toBeTruthy();
  });

  it("opens the tab the route names, and follows it when it changes", async () => {
    demoClient();
    const { store } = renderSettings(<SettingsPageContainer />, { route: { page: "settings", tab: "about" } });
    expect(screen.getByText("DESKT-12345-ABCDE-00000-11111-2")).toBeTruthy();
    expect(screen.getByText("LAN · USB · BT (planned)")).toBeTruthy();
    act(() => store.dispatch(go({ page: "settings", tab: "security" })));
    expect(await screen.findByRole("heading", { name: "Walk-away lock" })).toBeTruthy();
  });

  it("saves a changed name only, then says when it applies and reloads", async () => {
    const client = demoClient();
    fakeShellClient();
    const rename = vi.spyOn(client, "renameSelf").mockRejectedValueOnce("name too long").mockResolvedValue(null);
    const { toast } = renderSettings(<SettingsPageContainer />, { client });
    // The store reads the node's state as it starts; a save reads it again.
    const reads = vi.mocked(client.getState);
    await waitFor(() => expect(reads).toHaveBeenCalledTimes(1));
    const field = screen.getByLabelText("This device’s name") as HTMLInputElement;
    const save = screen.getAllByRole("button", { name: "Save" })[0] as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "Studio PC" } });
    fireEvent.click(save);
    // Said in the card, under the field.
    expect((await screen.findByRole("alert")).textContent).toBe("That did not work. Try again.Detailsname too long");
    expect(toast).not.toHaveBeenCalled();
    expect(field.value).toBe("Studio PC");
    fireEvent.click(save);
    // Said in words, where the name is: when and where it takes effect.
    expect(
      await screen.findByText(
        "Saved: this PC will be called “Studio PC”. Other devices see the new name once " +
          "Vantler has restarted here; until then they see “Desk”.",
      ),
    ).toBeTruthy();
    expect(field.value).toBe("Studio PC");
    expect(rename).toHaveBeenLastCalledWith("Studio PC");
    await waitFor(() => expect(reads).toHaveBeenCalledTimes(2));
  });

  it("opens the legal pages in the UI language through the site opener", () => {
    demoClient();
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    renderIn(page({ page: "settings", tab: "security" }), "ko");
    fireEvent.click(screen.getByRole("link", { name: "개인정보 처리방침" }));
    fireEvent.click(screen.getByRole("link", { name: "이용약관" }));
    expect(opened.mock.calls.map((c) => c[0])).toEqual([
      "https://www.vhb.invalid/ko/privacy/",
      "https://www.vhb.invalid/ko/terms/",
    ]);
  });

  it("the setup guide button asks the window to show the guide again", () => {
    demoClient();
    fakeShellClient();
    const seen = vi.fn();
    window.addEventListener("vhb:onboarding", seen);
    renderIn(page());
    fireEvent.click(screen.getByRole("button", { name: "Open setup guide" }));
    window.removeEventListener("vhb:onboarding", seen);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe("walk-away lock", () => {
  it("offers phones first and never a blocked one", async () => {
    demoClient();
    renderSettings(<WalkAwayLockCardContainer />);
    const select = screen.getByLabelText("Device") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual([PHONE_A, PHONE_B, TABLET]);
    expect(select.value).toBe(PHONE_A);
    expect([...select.options].some((o) => o.value === BLOCKED)).toBe(false);
    await waitFor(() => expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(false));
  });

  it("a lock of 90 s set elsewhere reads 2 min, with no choice highlighted", async () => {
    const client = demoClient();
    vi.spyOn(client, "presenceLock").mockResolvedValue({ device: PHONE_B, grace_secs: 90 });
    renderSettings(<WalkAwayLockCardContainer />);
    expect(await screen.findByText("Locks this PC when Galaxy is away for 2 min")).toBeTruthy();
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("true");
    expect(screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true")).toEqual([]);
    expect((screen.getByLabelText("Device") as HTMLSelectElement).value).toBe(PHONE_B);
  });

  it("a changed grace waits for Save", async () => {
    const client = demoClient();
    vi.spyOn(client, "presenceLock").mockResolvedValue({ device: PHONE_A, grace_secs: 60 });
    const set = vi.spyOn(client, "setPresenceLock");
    const { toast } = renderSettings(<WalkAwayLockCardContainer />);
    await screen.findByText(/Locks this PC when Pixel/);
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "5 min" }));
    expect(set).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Locks this PC when Pixel is away for 5 min");
    expect(set).toHaveBeenCalledWith(PHONE_A, 300);
    expect(toast).toHaveBeenCalledWith("Walk-away lock is on", false, null);
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
  });

  it("switches on with the first choice and 60 s; a refusal keeps it off", async () => {
    const client = demoClient();
    const set = vi.spyOn(client, "setPresenceLock").mockRejectedValueOnce("this PC cannot lock its screen");
    const { toast } = renderSettings(<WalkAwayLockCardContainer />);
    const toggle = screen.getByRole("switch");
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith(
        "This PC has no screen lock it can use.",
        true,
        "this PC cannot lock its screen",
      ),
    );
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(set).toHaveBeenLastCalledWith(PHONE_A, 60);
    fireEvent.click(toggle);
    await waitFor(() => expect(toast).toHaveBeenLastCalledWith("Walk-away lock is off", false, null));
    expect(set).toHaveBeenLastCalledWith(null, null);
  });

  it("a failed read counts as off; with no device to choose there is no form", async () => {
    const client = demoClient();
    vi.spyOn(client, "presenceLock").mockRejectedValue("no");
    renderSettings(<WalkAwayLockCardContainer />, { node: nodeState([device(BLOCKED, "Old", "phone", true)]) });
    expect(screen.getByText("Connect a phone first.")).toBeTruthy();
    expect(screen.queryByLabelText("Device")).toBeNull();
    await act(async () => {});
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("Wi-Fi join", () => {
  it("needs eight password characters; joins with the name trimmed and the password as typed", async () => {
    const client = demoClient();
    const join = vi.spyOn(client, "joinWifi").mockResolvedValue("DIRECT-xy");
    const { toast } = renderSettings(<HotspotJoinCardContainer />);
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Network name (SSID)"), { target: { value: " DIRECT-xy " } });
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    fireEvent.change(password, { target: { value: " 23456 " } });
    expect(connect.disabled).toBe(true);
    fireEvent.submit(connect.closest("form")!);
    expect(join).not.toHaveBeenCalled();
    fireEvent.change(password, { target: { value: " 234567 " } });
    fireEvent.click(connect);
    const done = "Connected to “DIRECT-xy”. Your devices reconnect automatically in a moment.";
    expect((await screen.findByRole("status")).textContent).toBe(done);
    expect(join).toHaveBeenCalledWith({ ssid: "DIRECT-xy", password: " 234567 " });
    expect(toast).toHaveBeenCalledWith(done, false, null);
    expect(password.value).toBe("");
  });

  it("accepts QR text with the prefix in lower case; a failure stays in the card", async () => {
    const client = demoClient();
    const join = vi.spyOn(client, "joinWifi").mockRejectedValue("no such network");
    const { toast } = renderSettings(<HotspotJoinCardContainer />);
    fireEvent.click(screen.getByRole("radio", { name: "QR code text" }));
    const text = screen.getByLabelText("Wi-Fi QR code content") as HTMLInputElement;
    fireEvent.change(text, { target: { value: "  wifi:T:WPA;S:Cafe;P:12345678;;  " } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "This PC could not join the network.Detailsno such network",
    );
    expect(join).toHaveBeenCalledWith({ qr: "wifi:T:WPA;S:Cafe;P:12345678;;" });
    expect(toast).not.toHaveBeenCalled();
    expect(text.value).toBe("  wifi:T:WPA;S:Cafe;P:12345678;;  ");
  });
});
