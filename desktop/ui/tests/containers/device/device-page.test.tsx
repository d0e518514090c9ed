import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DONE_MS } from "../../../src/components/device/useCardAction";
import { DevicePageContainer } from "../../../src/containers/DevicePage";
import { go } from "../../../src/state/ducks/nav";
import { device, PC, PHONE } from "../../support/device-harness";
import { inDeviceStore } from "../../support/device-store";

const phone = (over = {}) => device(PHONE, "Pixel", over);
const pc = (over = {}) => device(PC, "Work PC", over, "desktop");

function page(dev = phone()) {
  const h = inDeviceStore(<DevicePageContainer />, [dev], { page: "device", id: dev.info.device_id });
  return { ...h, view: h };
}

const card = (title: string) =>
  screen.getByRole("heading", { name: title, level: 3 }).closest("section") as HTMLElement;
const type = (label: string, value: string) =>
  fireEvent.change(screen.getByRole("textbox", { name: label }), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

describe("the device page's send cards", () => {
  it.each([
    ["HTTPS://example.org/a", true],
    ["http://example.org", true],
    ["ftp://example.org", false],
    ["example.org", false],
  ])("the link %s enables Open on device: %s", (url, enabled) => {
    page();
    type("Open a link", url);
    expect(button("Open on device").disabled).toBe(!enabled);
  });

  it("a phone cannot continue a PDF, only a web page", () => {
    page();
    type("Continue", "report.pdf");
    expect(button("Continue there").disabled).toBe(true);
    expect(screen.queryByRole("spinbutton", { name: "Page" })).toBeNull();
    type("Continue", "https://example.org/doc");
    expect(button("Continue there").disabled).toBe(false);
  });

  it.each([
    ["3", 3],
    ["", 1],
    ["0", 1],
    ["-2", 1],
  ])("a computer continues report.pdf at page %j as page %d", async (entry, sentPage) => {
    const { sent } = page(pc());
    type("Continue", "report.pdf");
    fireEvent.change(screen.getByRole("spinbutton", { name: "Page" }), { target: { value: entry } });
    fireEvent.click(button("Continue there"));
    await flush();
    expect(sent("send_continue")).toEqual([{ device: PC, url: null, pdf: "report.pdf", page: sentPage }]);
    expect((screen.getByRole("textbox", { name: "Continue" }) as HTMLInputElement).value).toBe("report.pdf");
  });

  it("a web address on a computer leaves the page field in place, off, and goes as url", async () => {
    const { sent } = page(pc());
    const pageField = () => screen.getByRole("spinbutton", { name: "Page" }) as HTMLInputElement;
    const before = pageField();
    expect(before.disabled).toBe(false);
    type("Continue", "https://example.org/");
    // The same field where it was: nothing moves under the pointer while one types.
    expect(pageField()).toBe(before);
    expect(pageField().disabled).toBe(true);
    fireEvent.click(button("Continue there"));
    await flush();
    expect(sent("send_continue")).toEqual([{ device: PC, url: "https://example.org/", pdf: null, page: null }]);
  });

  it("an empty clipboard box sends null; typed text goes as typed and the box empties", async () => {
    const { sent } = page();
    fireEvent.click(button("Send clipboard"));
    await flush();
    type("Clipboard", "hello");
    fireEvent.click(button("Send clipboard"));
    await flush();
    expect(sent("send_clipboard")).toEqual([
      { device: PHONE, text: null },
      { device: PHONE, text: "hello" },
    ]);
    expect((screen.getByRole("textbox", { name: "Clipboard" }) as HTMLTextAreaElement).value).toBe("");
  });

  it("a failure keeps the input and says on the card what went wrong and what to do, not in a toast", async () => {
    const { shell, toast } = page();
    const raw = "connection: device PHONE is not reachable; tried quic://10.0.0.2:1: operation timed out after 5s";
    shell.answer("rpc:drop_text", () => Promise.reject(raw));
    type("Put in Ra Ruda", "note");
    fireEvent.click(button("Put in Ra Ruda"));
    await flush();
    const said = card("Put in Ra Ruda").querySelector(".dev-failure")!;
    expect(said.querySelector(".failure-text")!.textContent).toBe(
      "Pixel is not reachable. It may be off or on another network.",
    );
    expect(said.querySelector("code")!.textContent).toBe(raw);
    expect(toast).not.toHaveBeenCalled();
    expect((screen.getByRole("textbox", { name: "Put in Ra Ruda" }) as HTMLInputElement).value).toBe("note");
    // The next run of that card clears what it said.
    shell.answer("rpc:drop_text", () => null);
    fireEvent.click(button("Put in Ra Ruda"));
    await flush();
    expect(card("Put in Ra Ruda").querySelector(".dev-failure")).toBeNull();
  });

  it("a refusal of the other device stays said on its card when the page is left and opened again, until a try goes", async () => {
    const refused = "session: peer error Unauthorized: clipboard: not allowed for this device";
    const first = page();
    first.shell.answer("rpc:send_clipboard", () => Promise.reject(refused));
    fireEvent.click(button("Send clipboard"));
    await flush();
    first.view.unmount();
    const again = page();
    const said = () => card("Clipboard").querySelector(".dev-failure .failure-text")?.textContent ?? null;
    expect(said()).toBe("Pixel has not allowed “Clipboard”. On Pixel, allow it under Permissions.");
    again.shell.answer("rpc:send_clipboard", () => null);
    fireEvent.click(button("Send clipboard"));
    await flush();
    expect(said()).toBeNull();
  });

  it("of two quick sends only the later card shows Sent, for 2.5 s after it", async () => {
    vi.useFakeTimers();
    page();
    type("Clipboard", "a");
    fireEvent.click(button("Send clipboard"));
    await flush();
    expect(within(card("Clipboard")).getByText("Sent")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    type("Open a link", "https://example.org/");
    fireEvent.click(button("Open on device"));
    await flush();
    expect(within(card("Clipboard")).queryByText("Sent")).toBeNull();
    expect(within(card("Open a link")).getByText("Sent")).toBeTruthy();
    act(() => vi.advanceTimersByTime(DONE_MS - 1));
    expect(within(card("Open a link")).getByText("Sent")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("Sent")).toBeNull();
  });

  it("a closed picker sends nothing and marks nothing; chosen files go with the card locked meanwhile", async () => {
    const { shell, sent } = page();
    fireEvent.click(button("choose files"));
    await flush();
    expect(sent("send_files")).toEqual([]);
    expect(screen.queryByText("Sent")).toBeNull();
    let end = () => {};
    shell.openAnswer = ["/home/me/a.txt"];
    shell.answer("rpc:send_files", () => new Promise((r) => (end = () => r(null))));
    fireEvent.click(button("choose files"));
    await flush();
    expect(sent("send_files")).toMatchObject([{ device: PHONE, paths: ["/home/me/a.txt"] }]);
    expect(button("choose files").disabled).toBe(true);
    await act(async () => end());
    await flush();
    expect(button("choose files").disabled).toBe(false);
    expect(within(card("Send files")).getByText("Sent")).toBeTruthy();
  });

  it("a file send stays locked while another card's action comes and goes", async () => {
    const { shell } = page();
    shell.openAnswer = ["/home/me/big.iso"];
    let end = () => {};
    shell.answer("rpc:send_files", () => new Promise((r) => (end = () => r(null))));
    fireEvent.click(button("choose files"));
    await flush();
    fireEvent.click(button("Send clipboard"));
    await flush();
    expect(within(card("Clipboard")).getByText("Sent")).toBeTruthy();
    expect(button("choose files").disabled).toBe(true);
    await act(async () => end());
    await flush();
    expect(button("choose files").disabled).toBe(false);
  });

  it("the drop zone carries the device; in the preview it sends the dropped names itself", async () => {
    const { view, sent } = page();
    const zone = view.container.querySelector(`[data-drop-device="${PHONE}"]`) as HTMLElement;
    expect(zone.getAttribute("data-device")).toBe(PHONE);
    const dataTransfer = { types: ["Files"], files: [new File(["x"], "a.txt"), new File(["y"], "b.txt")] };
    fireEvent.dragEnter(zone, { dataTransfer });
    expect(zone.className).toBe("dev-dropzone over");
    fireEvent.drop(zone, { dataTransfer });
    await flush();
    expect(zone.className).toBe("dev-dropzone");
    expect(sent("send_files")).toMatchObject([{ device: PHONE, paths: ["a.txt", "b.txt"] }]);
  });

  it("an offline device shows the note and its last sighting; the cards stay usable", () => {
    page(phone({ state: "DISCONNECTED", transport: null, last_seen: Math.floor(Date.now() / 1000) - 7200 }));
    expect(screen.getByRole("note").textContent).toMatch(/^The device is offline/);
    expect(screen.getByText("Last seen 2 h ago")).toBeTruthy();
    expect(button("Send clipboard").disabled).toBe(false);
  });

  it("a device that removed this PC says so, with a way to pair again, not that it is offline", () => {
    const { store } = page(phone({ state: "DISCONNECTED", transport: null, removed_us: true }));
    const note = screen.getByRole("note");
    expect(note.textContent).toContain("Pixel removed this PC; pair again to use it.");
    expect(note.textContent).not.toContain("offline");
    expect(screen.getByText("Removed this PC").className).toBe("dev-pill muted");
    fireEvent.click(within(note).getByRole("button", { name: "Pair again" }));
    expect(store.getState().nav.pair).toBe(true);
  });

  it("a connected device shows its transport", () => {
    page();
    expect(screen.getByText("via QUIC · Noise E2E")).toBeTruthy();
    expect(screen.getByText("Connected").className).toBe("dev-pill on");
  });
});

describe("the device page's permissions and security", () => {
  it("each capability has its grant; one missing from the trust file shows Block", () => {
    page();
    const group = (name: string) => screen.getByRole("radiogroup", { name });
    const checked = (name: string) => within(group(name)).getByRole("radio", { checked: true }).textContent;
    expect(checked("Receive files")).toBe("Allow");
    expect(checked("Camera")).toBe("Ask");
    expect(checked("Screen lock")).toBe("Block");
    expect(screen.getAllByRole("radiogroup")).toHaveLength(17);
    expect(screen.getAllByText("Sensitive · off by default")).toHaveLength(11);
  });

  it("a grant click sets it and re-reads the state", async () => {
    const { sent, stateReads } = page();
    await flush();
    const reads = stateReads();
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Camera" })).getByRole("radio", { name: "Allow" }));
    await flush();
    expect(sent("set_grant")).toEqual([{ device: PHONE, cap: "camera", grant: "allow" }]);
    expect(stateReads()).toBeGreaterThan(reads);
  });

  it.each([
    ["Pixel", false],
    ["   ", false],
    ["", false],
    [" New name ", true],
  ])("renaming to %j is possible: %s", async (name, possible) => {
    const { sent } = page();
    fireEvent.change(screen.getByRole("textbox", { name: "Rename" }), { target: { value: name } });
    expect(button("Rename").disabled).toBe(!possible);
    fireEvent.click(button("Rename"));
    await flush();
    expect(sent("rename_device")).toEqual(possible ? [{ device: PHONE, name }] : []);
  });

  it("a blocked device has a plain Blocked pill and Unblock", async () => {
    const { sent } = page(phone({ state: "BLOCKED", blocked: true, transport: null }));
    expect(screen.getByText("Blocked", { selector: ".dev-pill" }).className).toBe("dev-pill blocked");
    fireEvent.click(button("Unblock"));
    await flush();
    expect(sent("set_blocked")).toEqual([{ device: PHONE, blocked: false }]);
  });

  it("an offline device's pill is muted", () => {
    page(phone({ state: "DISCONNECTED" }));
    expect(screen.getByText("Offline").className).toBe("dev-pill muted");
  });

  it("removing asks first; declining does nothing, confirming revokes and leaves the page", async () => {
    const { sent, store, stateReads } = page();
    await flush();
    const reads = stateReads();
    fireEvent.click(button("Remove device"));
    const dialog = screen.getByRole("alertdialog", { name: "Remove device" });
    expect(dialog.textContent).toContain("Remove trust for Pixel? Do this if the device is lost.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await flush();
    expect(sent("revoke")).toEqual([]);
    fireEvent.click(button("Remove device"));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Remove device" }));
    await flush();
    expect(sent("revoke")).toEqual([{ device: PHONE }]);
    await waitFor(() => expect(store.getState().nav.route).toEqual({ page: "welcome" }));
    expect(stateReads()).toBeGreaterThan(reads);
  });

  it("another device gets a fresh page: typed text does not carry over", () => {
    const { store } = inDeviceStore(<DevicePageContainer />, [phone(), pc()], { page: "device", id: PHONE });
    type("Clipboard", "for the phone");
    act(() => store.dispatch(go({ page: "device", id: PC })));
    expect((screen.getByRole("textbox", { name: "Clipboard" }) as HTMLTextAreaElement).value).toBe("");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Work PC");
  });
});
