import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "../../../src/app/App";
import { resetClientsForTests } from "../../../src/client";
import type { NodeState } from "../../../src/types";
import { createShellClient } from "../../../src/client/shell";
import { I18nProvider } from "../../../src/i18n/i18n";
import { showOnboarding } from "../../../src/components/pairing";
import { FakeShell } from "../../support/fake-shell";

const PIXEL = {
  device_id: "PIXL1-00000-PIXEL-10000-DEMO0-0",
  device_type: "phone",
  platform: "android",
  device_name: "Pixel 10",
};
const state = (devices: unknown[]) =>
  ({
    me: { device_id: "ME000-1", device_type: "desktop", platform: "linux", device_name: "Desk" },
    fingerprint: "f",
    devices,
    transports: [],
    download_dir: "/d",
    version: "1",
    demo: false,
  }) as unknown as NodeState;

function start(devices: unknown[] = []) {
  const shell = new FakeShell()
    .answer("rpc:get_state", () => state(devices))
    .answer("rpc:create_pairing_offer", () => ({
      uri: "vhb://pair?d=QUJD",
      svg: "",
      code: "123 456",
      expires_at: Math.floor(Date.now() / 1000) + 120,
    }));
  resetClientsForTests({ node: createShellClient(shell) });
  render(
    <I18nProvider initial={{ pref: "en", lang: "en" }}>
      <App />
    </I18nProvider>,
  );
  return shell;
}
const rpcs = (shell: FakeShell, method: string) =>
  shell.calls
    .filter((c) => c.name === "rpc" && (c.args.req as { method: string }).method === method)
    .map((c) => (c.args.req as { params?: unknown }).params);

describe("pairing in the window", () => {
  it("a first run without devices opens the guide over the welcome page; Skip leaves it closed for good", async () => {
    start();
    expect(await screen.findByRole("dialog", { name: "Welcome to Vantler" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Welcome to Vantler" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Skip setup" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem("vhb.onboarding.v1")).toBe("done");
    act(() => showOnboarding());
    expect(screen.getByRole("dialog", { name: "Welcome to Vantler" })).toBeTruthy();
  });

  it("Show QR code opens the dialog; a request brings the comparison; Allow answers the node and hides it", async () => {
    localStorage.setItem("vhb.onboarding.v1", "done");
    const shell = start();
    fireEvent.click(await screen.findByRole("button", { name: "Show QR code" }));
    expect(await screen.findByRole("dialog", { name: "Add a device" })).toBeTruthy();
    await waitFor(() => expect(shell.listening("pairing-request")).toBe(1));
    act(() => shell.emit("pairing-request", { id: 3, peer: PIXEL, sas: "482 915" }));
    act(() => shell.emit("pairing-request", { id: 4, peer: PIXEL, sas: "111 000" }));
    expect(screen.getByLabelText("verification code").textContent).toBe("111 000");
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(rpcs(shell, "respond_pairing")).toEqual([{ id: 4, accept: true }]));
    act(() => shell.emit("node-event", { event: "paired", device: PIXEL, sas: "111 000" }));
    expect(await screen.findByText("Pixel 10 is connected")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Add a device" })).toBeNull();
  });

  it("a resolved request elsewhere hides the comparison of its own id only", async () => {
    localStorage.setItem("vhb.onboarding.v1", "done");
    const shell = start();
    await screen.findByRole("button", { name: "Show QR code" });
    await waitFor(() => expect(shell.listening("pairing-resolved")).toBe(1));
    act(() => shell.emit("pairing-request", { id: 5, peer: PIXEL, sas: "482 915" }));
    act(() => shell.emit("pairing-resolved", { id: 9, accepted: true }));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    act(() => shell.emit("pairing-resolved", { id: 5, accepted: false }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
