import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ShellSettingsCardsContainer } from "../../../src/containers/ShellSettingsCards";
import {
  BLOCKED,
  demoClient,
  fakeShellClient,
  PHONE_A,
  PHONE_B,
  renderSettings,
  shellPrefs,
  TABLET,
} from "../../support/settings-kit";

async function open(prefs = shellPrefs(), lang: "en" | "ko" = "en") {
  const shell = fakeShellClient(prefs);
  const { toast } = renderSettings(<ShellSettingsCardsContainer />, { client: demoClient(), lang });
  const recorder = (await screen.findByRole("button", { name: /^(Currently|현재)/ })) as HTMLButtonElement;
  return { ...shell, toast, recorder };
}

const key = (
  el: HTMLElement,
  code: string,
  mods: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean } = {},
  keyName = code,
) => fireEvent.keyDown(el, { code, key: keyName, ...mods });

describe("shortcut recorder", () => {
  it("the default shows as Ctrl+Shift+B without a Default link", async () => {
    const { recorder } = await open();
    expect(recorder.getAttribute("aria-label")).toBe("Currently Ctrl+Shift+B. Click to change");
    expect([...recorder.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Shift", "B"]);
    expect(screen.queryByRole("button", { name: "Default" })).toBeNull();
    expect(screen.getByText("Inside the app, Ctrl+K searches every action.")).toBeTruthy();
  });

  it.each([
    ["Ctrl+Shift+A", "KeyA", { ctrlKey: true, shiftKey: true }],
    ["Alt+F4", "F4", { altKey: true }],
    ["Ctrl+Alt+K", "KeyK", { ctrlKey: true, altKey: true }],
  ])("records %s, keeping on through Shift+A and a lone Ctrl", async (recorded, code, mods) => {
    const { client, recorder, toast } = await open();
    fireEvent.click(recorder);
    expect(recorder.textContent).toBe("Press the keys… (Esc to cancel)");
    key(recorder, "KeyA", { shiftKey: true }, "A");
    key(recorder, "ControlLeft", { ctrlKey: true }, "Control");
    expect(recorder.textContent).toBe("Press the keys… (Esc to cancel)");
    expect(client.setShellPrefs).not.toHaveBeenCalled();
    key(recorder, code, mods);
    await waitFor(() => expect(client.setShellPrefs).toHaveBeenCalledTimes(1));
    const { shortcut_active: _a, notification_actions: _n, ...rest } = shellPrefs();
    expect(client.setShellPrefs).toHaveBeenCalledWith({ ...rest, shortcut: recorded, lang: "en" });
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Saved", false, null));
    expect(screen.getByRole("button", { name: `Currently ${recorded}. Click to change` })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Default" })).toBeTruthy();
  });

  it("Escape and leaving the button end recording without a change; keys never reach the page", async () => {
    const { client, recorder } = await open();
    const page = vi.fn();
    window.addEventListener("keydown", page);
    fireEvent.click(recorder);
    const escape = key(recorder, "Escape", {}, "Escape");
    expect(escape).toBe(false);
    expect(recorder.textContent).not.toContain("Press the keys");
    fireEvent.click(recorder);
    key(recorder, "KeyK", { ctrlKey: true }, "k");
    await waitFor(() => expect(client.setShellPrefs).toHaveBeenCalledTimes(1));
    fireEvent.click(recorder);
    fireEvent.blur(recorder);
    expect(recorder.textContent).not.toContain("Press the keys");
    window.removeEventListener("keydown", page);
    expect(page).not.toHaveBeenCalled();
  });

  it("saves in the UI language; a taken combination shows the shell's reason in words", async () => {
    const { client, refuse, recorder } = await open(shellPrefs({ lang: "en" }), "ko");
    refuse.next = "this shortcut is already used by another app";
    fireEvent.click(recorder);
    key(recorder, "KeyV", { ctrlKey: true, altKey: true });
    expect((await screen.findByRole("alert")).textContent).toBe(
      "다른 앱이 이미 이 단축키를 쓰고 있습니다. 다른 조합을 고르세요.",
    );
    expect(client.setShellPrefs.mock.calls[0][0]).toMatchObject({ lang: "ko", shortcut: "Ctrl+Alt+V" });
    expect(recorder.getAttribute("aria-label")).toBe("현재 Ctrl+Shift+B. 클릭하여 변경");
    refuse.next = "add Ctrl, Alt or Win/Cmd to the shortcut";
    fireEvent.click(screen.getByRole("switch", { name: "단축키 사용" }));
    await waitFor(() =>
      expect(screen.getByRole("alert").querySelector(".failure-text")!.textContent).toBe(
        "단축키에 Ctrl, Alt 또는 Win을 함께 넣으세요.",
      ),
    );
    refuse.next = null;
    fireEvent.click(screen.getByRole("switch", { name: "단축키 사용" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("an active-less shortcut says another app has it", async () => {
    await open(shellPrefs({ shortcut_active: false }));
    expect(screen.getByText("Another app already uses this shortcut. Choose a different combination.")).toBeTruthy();
  });
});

describe("send-to and notifications", () => {
  it("offers every device but a blocked one, and shows what a target does", async () => {
    const { client } = await open();
    const select = screen.getByLabelText("Send to") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["", TABLET, PHONE_A, PHONE_B]);
    expect([...select.options].some((o) => o.value === BLOCKED)).toBe(false);
    expect(screen.getByText("Opens a small picker to choose the device.")).toBeTruthy();
    fireEvent.change(select, { target: { value: PHONE_B } });
    await screen.findByText("Sends immediately without opening the window and confirms with a notification.");
    expect(client.setShellPrefs.mock.calls[0][0]).toMatchObject({ shortcut_target: PHONE_B });
  });

  it("turning the shortcut off disables the recorder and the select and keeps their values", async () => {
    const { recorder } = await open(shellPrefs({ shortcut: "Ctrl+Alt+K", shortcut_target: PHONE_A }));
    fireEvent.click(screen.getByRole("switch", { name: "Use the shortcut" }));
    await waitFor(() => expect(recorder.disabled).toBe(true));
    const select = screen.getByLabelText("Send to") as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(select.value).toBe(PHONE_A);
    expect(recorder.getAttribute("aria-label")).toBe("Currently Ctrl+Alt+K. Click to change");
  });

  it("four switches in order, a note when buttons are missing, and a test notification", async () => {
    const { client, toast } = await open(shellPrefs({ notification_actions: false }));
    expect(screen.getByText(/not looking at the app window\. Buttons on notifications/)).toBeTruthy();
    const names = screen
      .getAllByRole("switch")
      .slice(1)
      .map((s) => [s.getAttribute("aria-label"), s.getAttribute("aria-checked")]);
    expect(names).toEqual([
      ["Files received (with Open and Show in folder)", "true"],
      ["Files finished sending", "true"],
      ["A transfer failed", "false"],
      ["Clipboard received", "true"],
    ]);
    fireEvent.click(screen.getByRole("switch", { name: "A transfer failed" }));
    await waitFor(() => expect(client.setShellPrefs.mock.calls[0][0]).toMatchObject({ notify_failed: true }));
    client.testNotification.mockRejectedValueOnce("no notification daemon");
    fireEvent.click(screen.getByRole("button", { name: "Send a test notification" }));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "no notification daemon"),
    );
    fireEvent.click(screen.getByRole("button", { name: "Send a test notification" }));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith(
        "Test notification sent. If you do not see it, check your OS notification settings.",
        false,
        null,
      ),
    );
  });

  it("two quick changes both stay: each goes out on top of the last answer", async () => {
    const { client } = await open();
    fireEvent.click(screen.getByRole("switch", { name: "A transfer failed" }));
    fireEvent.click(screen.getByRole("switch", { name: "Files finished sending" }));
    await waitFor(() => expect(client.setShellPrefs).toHaveBeenCalledTimes(2));
    expect(client.setShellPrefs.mock.calls[1][0]).toMatchObject({ notify_failed: true, notify_sent: false });
    await waitFor(() =>
      expect(screen.getByRole("switch", { name: "A transfer failed" }).getAttribute("aria-checked")).toBe("true"),
    );
    expect(screen.getByRole("switch", { name: "Files finished sending" }).getAttribute("aria-checked")).toBe("false");
  });

  it("shows a placeholder until the preferences arrive, and a failed read as a toast", async () => {
    const { client } = fakeShellClient();
    client.shellPrefs.mockRejectedValueOnce("shell gone");
    const { toast } = renderSettings(<ShellSettingsCardsContainer />, { client: demoClient() });
    expect(screen.getByRole("heading", { name: "Global shortcut" })).toBeTruthy();
    expect(screen.getByText("…")).toBeTruthy();
    await act(async () => {});
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "shell gone");
  });
});
