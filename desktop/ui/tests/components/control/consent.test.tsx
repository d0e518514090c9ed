import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests } from "../../../src/client";
import type { ConsentRequest, EdgeStatus, NodeState } from "../../../src/types";
import { createShellClient } from "../../../src/client/shell";
import { App } from "../../../src/app/App";
import { I18nProvider } from "../../../src/i18n/i18n";
import { ConsentDialog, EdgePill, LiveBanner, consentKind } from "../../../src/components/control";
import { rpcParams } from "./rpc";
import { FakeShell } from "../../support/fake-shell";

const PHONE = "PHONE-11111-22222-33333-44444-5";
const LAPTOP = "LAPTO-11111-22222-33333-44444-5";
const wrap = (node: ReactNode) => <I18nProvider initial={{ pref: "en", lang: "en" }}>{node}</I18nProvider>;
const peer = { device_id: PHONE, device_type: "phone", platform: "android", device_name: "Pixel" } as const;
const request = (capability: string, detail?: string, id = 3) =>
  ({ id, capability, peer, ...(detail === undefined ? {} : { detail }) }) as ConsentRequest;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("consent kinds", () => {
  it.each([
    ["camera", "camera"],
    ["cert_move", "cert"],
    ["remote_input", "input"],
    ["print", "other"],
    ["find_device", "other"],
    ["something_new", "other"],
  ])("%s asks as %s", (cap, kind) => expect(consentKind(cap)).toBe(kind));
});

describe("the consent dialog", () => {
  it.each([
    ["print", "Pixel wants to use “Print”", "Choose “Allow this time” to allow only this request.", "Allow this time"],
    ["camera", "Pixel wants to see this device’s camera", "The camera picture goes", "Allow this time"],
    ["remote_input", "Pixel wants to control this PC", "It could move the pointer", "Allow this time"],
    ["cert_move", "Pixel wants to send you a 공동인증서", "The certificate will be copied", "Allow install"],
  ])("%s: title, lead and buttons of its kind", (cap, title, lead, allow) => {
    render(wrap(<ConsentDialog req={request(cap)} onAnswer={() => {}} />));
    const box = screen.getByRole("alertdialog", { name: title });
    expect(
      box.getAttribute("aria-describedby") &&
        document.getElementById(box.getAttribute("aria-describedby")!)!.textContent,
    ).toContain(lead);
    const buttons = within(box)
      .getAllByRole("button")
      .map((b) => b.textContent);
    expect(buttons).toEqual(["Deny", allow]);
    expect(document.activeElement?.textContent).toBe("Deny");
    expect(box.querySelector(".consent-detail")).toBeNull();
  });

  it("a certificate shows its detail and the password note; another kind labels its detail Request", () => {
    const { unmount } = render(
      wrap(<ConsentDialog req={request("cert_move", "yessign · 김민준")} onAnswer={() => {}} />),
    );
    const detail = document.querySelector(".consent-detail")!;
    expect(detail.textContent).toBe("Certificateyessign · 김민준");
    expect(detail.querySelector("strong")!.textContent).toBe("yessign · 김민준");
    expect(screen.getByText("The certificate stays password-protected; its password is never sent.")).toBeTruthy();
    unmount();
    render(wrap(<ConsentDialog req={request("print", "report.pdf, 3 pages")} onAnswer={() => {}} />));
    expect(document.querySelector(".consent-detail")!.textContent).toBe("Requestreport.pdf, 3 pages");
    expect(screen.queryByText(/password-protected/)).toBeNull();
  });

  it("answers only through its buttons: no close button, Escape and the backdrop do nothing", () => {
    const onAnswer = vi.fn();
    render(wrap(<ConsentDialog req={request("camera")} onAnswer={onAnswer} />));
    const box = screen.getByRole("alertdialog");
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.mouseDown(box.parentElement!);
    expect(onAnswer).not.toHaveBeenCalled();
    fireEvent.click(button("Allow this time"));
    fireEvent.click(button("Deny"));
    expect(onAnswer.mock.calls).toEqual([[true], [false]]);
  });
});

describe("the live banner and the edge pill", () => {
  it("two devices on the camera give two lines; each Stop names its own device", () => {
    const onStop = vi.fn();
    render(
      wrap(
        <LiveBanner
          active={[
            { cap: "camera", from: PHONE },
            { cap: "camera", from: LAPTOP },
            { cap: "remote_input", from: LAPTOP },
          ]}
          names={(id) => (id === PHONE ? "Pixel" : id)}
          onStop={onStop}
        />,
      ),
    );
    const lines = [...document.querySelectorAll(".live-line")].map((l) => l.textContent);
    expect(lines).toEqual([
      "Pixel is viewing the cameraStop",
      `${LAPTOP} is viewing the cameraStop`,
      `${LAPTOP} is controlling this PCStop`,
    ]);
    expect(document.querySelector(".live-banner")!.getAttribute("aria-live")).toBe("assertive");
    fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[1]);
    expect(onStop.mock.calls).toEqual([[LAPTOP, "camera"]]);
  });

  it("no entries, no banner", () => {
    render(wrap(<LiveBanner active={[]} names={(id) => id} onStop={() => {}} />));
    expect(document.querySelector(".live-banner")).toBeNull();
  });

  const edge = (more: Partial<EdgeStatus>): EdgeStatus => ({
    supported: true,
    starting: false,
    active: false,
    remote: false,
    device: LAPTOP,
    side: "right",
    error: null,
    ...more,
  });
  it.each([
    [{ starting: true }, "Waiting for approval on Work…", "calm"],
    [{ active: true }, "Edge crossing on · Right → edge → Work", "calm"],
    [{ active: true, remote: true }, "Controlling Work Scroll Lock", "live"],
    [{ active: true, side: "top" as const }, "Edge crossing on · ↑ Top edge → Work", "calm"],
    [{ active: false, starting: false }, null, null],
    [{ active: true, device: null }, null, null],
  ])("%j shows %j", (more, text, dot) => {
    const onStop = vi.fn();
    render(wrap(<EdgePill edge={edge(more)} name={() => "Work"} onStop={onStop} />));
    const pill = document.querySelector(".edge-pill");
    if (text === null) {
      expect(pill).toBeNull();
      return;
    }
    expect(pill!.textContent).toBe(`${text}Stop`);
    expect(pill!.querySelector(".live-dot")!.classList.contains("calm")).toBe(dot === "calm");
    fireEvent.click(button("Stop"));
    expect(onStop).toHaveBeenCalledTimes(1);
  });
});

describe("the layer in the app", () => {
  const device = (id: string, name: string, type: string) => ({
    info: { device_id: id, device_type: type, platform: type === "phone" ? "android" : "windows", device_name: name },
    display_name: name,
    fingerprint: "f",
    state: "CONNECTED",
    transport: "tcp",
    blocked: false,
    paired_at: 1,
    last_seen: 1,
    grants: {},
  });
  const STATE = {
    me: { device_id: "ME000-1", device_type: "desktop", platform: "linux", device_name: "Desk" },
    fingerprint: "f",
    devices: [device(PHONE, "Pixel", "phone"), device(LAPTOP, "Work laptop", "laptop")],
    transports: [],
    download_dir: "/d",
    version: "1",
    demo: false,
  } as unknown as NodeState;

  async function start() {
    const shell = new FakeShell()
      .answer("rpc:get_state", () => STATE)
      .answer("edge_status", () => ({
        supported: true,
        starting: false,
        active: false,
        remote: false,
        device: null,
        side: null,
        error: null,
      }));
    resetClientsForTests({ node: createShellClient(shell) });
    render(wrap(<App />));
    await screen.findByRole("heading", { level: 1 });
    await waitFor(() => expect(shell.listening("consent-request")).toBe(1));
    const params = (method: string) => rpcParams(shell, method);
    return { shell, params };
  }

  it("a newer request replaces the shown one; the answer clears it and goes to the back end", async () => {
    const { shell, params } = await start();
    act(() => shell.emit("consent-request", request("print", undefined, 1)));
    expect(screen.getByRole("alertdialog", { name: "Pixel wants to use “Print”" })).toBeTruthy();
    act(() => shell.emit("consent-request", request("camera", undefined, 2)));
    expect(
      screen
        .getAllByRole("alertdialog")
        .map(
          (d) =>
            d.getAttribute("aria-labelledby") &&
            document.getElementById(d.getAttribute("aria-labelledby")!)!.textContent,
        ),
    ).toEqual(["Pixel wants to see this device’s camera"]);
    await act(async () => fireEvent.click(button("Deny")));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(params("respond_consent")).toEqual([{ id: 2, accept: false }]);
  });

  it("a resolution elsewhere clears only the request it names", async () => {
    const { shell } = await start();
    act(() => shell.emit("consent-request", request("remote_input", undefined, 5)));
    act(() => shell.emit("consent-resolved", { id: 4, accepted: true }));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    act(() => shell.emit("consent-resolved", { id: 5, accepted: true }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("two camera users give two lines; Stop disconnects only that device; a failing disconnect stays quiet", async () => {
    const { shell, params } = await start();
    shell.answer("rpc:disconnect", () => Promise.reject("gone"));
    act(() => {
      shell.emit("node-event", { event: "camera_active", from: PHONE, active: true });
      shell.emit("node-event", { event: "camera_active", from: LAPTOP, active: true });
    });
    const lines = [...document.querySelectorAll(".live-line")].map((l) => l.textContent);
    expect(lines).toEqual(["Pixel is viewing the cameraStop", "Work laptop is viewing the cameraStop"]);
    await act(async () =>
      fireEvent.click(
        within(document.querySelector(".live-banner") as HTMLElement).getAllByRole("button", { name: "Stop" })[1],
      ),
    );
    expect(params("disconnect")).toEqual([{ device: LAPTOP }]);
    expect(document.querySelector(".toast.error")).toBeNull();
    act(() => shell.emit("node-event", { event: "camera_active", from: LAPTOP, active: false }));
    expect(document.querySelectorAll(".live-line").length).toBe(1);
  });

  it("a device looking for this PC raises the alert with its name or its id's first group", async () => {
    const { shell } = await start();
    act(() =>
      shell.emit("node-event", {
        event: "find_requested",
        from: "STRAN-9-9",
        ring: false,
        locate: true,
        message: "hi",
      }),
    );
    expect(screen.getByRole("alertdialog", { name: "STRAN is looking for this computer" })).toBeTruthy();
    act(() =>
      shell.emit("node-event", { event: "find_requested", from: PHONE, ring: true, locate: false, message: null }),
    );
    expect(screen.getByRole("alertdialog", { name: "Pixel is looking for this computer" }).textContent).toContain(
      "A sound is playing.",
    );
    fireEvent.click(button("OK, found it"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(shell.calls.some((c) => c.name === "rpc" && /find/.test(JSON.stringify(c.args)))).toBe(false);
  });

  it("a device page has Find for every device, and Lock and the print card for computers only", async () => {
    await start();
    // The first state renders the welcome page once; an effect then moves to the first device.
    await screen.findByRole("heading", { level: 1, name: "Pixel" });
    expect(screen.getByRole("button", { name: "Find" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Lock" })).toBeNull();
    expect(screen.queryByText("Print on this device (VarozAdade)")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Work laptop/ }));
    await screen.findByRole("heading", { level: 1, name: "Work laptop" });
    expect(screen.getByRole("button", { name: "Lock" })).toBeTruthy();
    expect(screen.getByText("Print on this device (VarozAdade)")).toBeTruthy();
  });

  it("the edge pill's Stop stops the handoff and shows a failure", async () => {
    const { shell } = await start();
    shell.answer("edge_stop", () => Promise.reject("no handoff running"));
    act(() =>
      shell.emit("edge-state", {
        supported: true,
        starting: false,
        active: true,
        remote: true,
        device: LAPTOP,
        side: "left",
        error: null,
      }),
    );
    expect(document.querySelector(".edge-pill")!.textContent).toBe("Controlling Work laptop Scroll LockStop");
    await act(async () =>
      fireEvent.click(
        within(document.querySelector(".edge-pill") as HTMLElement).getByRole("button", { name: "Stop" }),
      ),
    );
    expect(await screen.findByText("no handoff running")).toBeTruthy();
    shell.answer("edge_stop", () => ({
      supported: true,
      starting: false,
      active: false,
      remote: false,
      device: null,
      side: null,
      error: null,
    }));
    await act(async () =>
      fireEvent.click(
        within(document.querySelector(".edge-pill") as HTMLElement).getByRole("button", { name: "Stop" }),
      ),
    );
    expect(document.querySelector(".edge-pill")).toBeNull();
  });
});
