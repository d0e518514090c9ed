import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createShellClient } from "../../../src/client/shell";
import { QuickSendDialog } from "../../../src/components/device/QuickSendDialog";
import { I18nProvider } from "../../../src/i18n/i18n";
import { sendClipboard } from "../../../src/state/ducks/sends";
import { sendFiles } from "../../../src/state/ducks/transfers";
import { stateDot } from "../../../src/state/routes";
import type { SendRequest } from "../../../src/types";
import { device, OLD, PC, PHONE } from "../../support/device-harness";
import { FakeShell } from "../../support/fake-shell";
import { storeFor } from "../../support/store-harness";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const files = (...paths: string[]): SendRequest => ({ paths, clipboard: false });
const DEVICES = () => [
  device(OLD, "Old PC", { blocked: true, state: "BLOCKED" }, "desktop"),
  device(PC, "Work PC", { state: "DISCONNECTED" }, "desktop"),
  device(PHONE, "Pixel"),
];

// The dialog with its sends going to a fake shell through the store's
// thunks; its toasts and its closing are spies.
function dialog(request: SendRequest, devices = DEVICES(), target?: string) {
  const shell = new FakeShell();
  const { store } = storeFor({ client: createShellClient(shell) });
  const toast = vi.fn();
  const onClose = vi.fn();
  const ui = (r: SendRequest) => (
    <I18nProvider initial={{ pref: "en", lang: "en" }}>
      <QuickSendDialog
        devices={devices}
        request={r}
        target={target}
        onClose={onClose}
        toast={toast}
        sendClipboard={(id) => store.dispatch(sendClipboard(id, null))}
        sendFiles={(id, paths) => store.dispatch(sendFiles(id, paths))}
        dotOf={stateDot}
      />
    </I18nProvider>
  );
  const view = render(ui(request));
  const sent = (method: string) =>
    shell.calls
      .filter((c) => c.name === "rpc" && (c.args.req as { method: string }).method === method)
      .map((c) => (c.args.req as { params: unknown }).params);
  return { shell, sent, toast, onClose, again: (r: SendRequest) => view.rerender(ui(r)) };
}
const sendButton = () =>
  within(screen.getByRole("dialog"))
    .getAllByRole("button")
    .find((b) => /^Send/.test(b.textContent ?? "")) as HTMLButtonElement;
const chosen = () => screen.getByRole("radio", { checked: true }).textContent;

describe("the quick-send dialog", () => {
  it.each([
    ["the last target", PC, "Work PC"],
    ["the first connected device when the last target is blocked", OLD, "Pixel"],
    ["the first connected device without a last target", null, "Pixel"],
  ])("starts on %s", (_what, last, name) => {
    if (last) localStorage.setItem("vhb.quickSend.last", last);
    dialog(files("/a"));
    expect(chosen()).toMatch(new RegExp(`^${name}`));
    expect(screen.queryByText("Old PC")).toBeNull();
    expect(sendButton().textContent).toBe(`Send to ${name}`);
  });

  it("a target handed by the caller comes first", () => {
    localStorage.setItem("vhb.quickSend.last", PHONE);
    dialog(files("/a"), DEVICES(), PC);
    expect(chosen()).toMatch(/^Work PC/);
  });

  it("without devices it says so and cannot send", () => {
    dialog(files("/a"), []);
    expect(screen.getByText("No devices yet. Add a device first.")).toBeTruthy();
    expect(sendButton().textContent).toBe("Send");
    expect(sendButton().disabled).toBe(true);
  });

  it("lists each file with its two parent folders", () => {
    dialog(files("C:\\Users\\me\\Documents\\a.pdf", "/b.txt"));
    const list = screen.getByRole("list", { name: "Files to send" });
    expect(within(list).getByText("a.pdf")).toBeTruthy();
    expect(within(list).getByText("me/Documents")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Send 2 files" })).toBeTruthy();
  });

  it("two requests for the same file merge into one entry; new files join the list", () => {
    const { again } = dialog(files("/x/a.pdf"));
    again(files("/x/a.pdf", "/x/a.pdf"));
    expect(screen.getAllByTitle("/x/a.pdf")).toHaveLength(1);
    again(files("/x/a.pdf", "/x/a.pdf", "/x/b.pdf"));
    expect(screen.getByRole("heading", { name: "Send 2 files" })).toBeTruthy();
  });

  it("a removed file stays removed when more files arrive", () => {
    const { again } = dialog(files("/x/a.pdf", "/x/b.pdf"));
    fireEvent.click(within(screen.getByTitle("/x/a.pdf")).getByRole("button", { name: "Remove from list" }));
    again(files("/x/a.pdf", "/x/b.pdf", "/x/c.pdf"));
    expect(screen.queryByTitle("/x/a.pdf")).toBeNull();
    expect(screen.getByTitle("/x/c.pdf")).toBeTruthy();
  });

  it("a clipboard request in between replaces the files", () => {
    const { again } = dialog(files("/x/a.pdf"));
    again({ paths: [], clipboard: true });
    expect(screen.getByRole("heading", { name: "Send clipboard" })).toBeTruthy();
    again(files("/x/b.pdf"));
    expect(screen.queryByTitle("/x/a.pdf")).toBeNull();
    expect(screen.getByTitle("/x/b.pdf")).toBeTruthy();
  });

  it("removing every file disables sending and the title counts 0", () => {
    dialog(files("/a", "/b"));
    for (const b of screen.getAllByRole("button", { name: "Remove from list" })) fireEvent.click(b);
    expect(screen.getByRole("heading", { name: "Send 0 files" })).toBeTruthy();
    expect(sendButton().disabled).toBe(true);
  });

  it("files: the dialog closes first, then the files go to the chosen device, which is remembered", async () => {
    const { sent, onClose } = dialog(files("/a", "/b"));
    fireEvent.click(screen.getByRole("radio", { name: /Work PC/ }));
    fireEvent.click(sendButton());
    expect(onClose).toHaveBeenCalled();
    await flush();
    expect(sent("send_files")).toMatchObject([{ device: PC, paths: ["/a", "/b"] }]);
    expect(localStorage.getItem("vhb.quickSend.last")).toBe(PC);
  });

  it("a failed file send is told by its dock row, not by a toast beside it", async () => {
    const { shell, toast } = dialog(files("/a"));
    shell.answer("rpc:send_files", () => Promise.reject("connection: no known address for PHONE"));
    fireEvent.click(sendButton());
    await flush();
    expect(toast).not.toHaveBeenCalled();
  });

  it("the clipboard goes as null, says so and closes; a failure leaves it open", async () => {
    const { shell, sent, toast, onClose } = dialog({ paths: [], clipboard: true });
    expect(screen.getByRole("heading", { name: "Send clipboard" })).toBeTruthy();
    expect(screen.getByText("Sends this PC's current clipboard.")).toBeTruthy();
    shell.answer("rpc:send_clipboard", () =>
      Promise.reject("session: peer error Unauthorized: clipboard: not allowed for this device"),
    );
    fireEvent.click(sendButton());
    await flush();
    // Said in the dialog that sent it, under its button's row.
    expect(document.querySelector(".qs-failure .failure-text")!.textContent).toBe(
      "Pixel has not allowed “Clipboard”. On Pixel, allow it under Permissions.",
    );
    expect(toast).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    shell.answer("rpc:send_clipboard", () => null);
    fireEvent.click(sendButton());
    await flush();
    expect(sent("send_clipboard")).toEqual([
      { device: PHONE, text: null },
      { device: PHONE, text: null },
    ]);
    expect(toast).toHaveBeenLastCalledWith("Clipboard sent to Pixel");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Escape anywhere closes without sending", () => {
    const { onClose, shell } = dialog(files("/a"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
  });
});
