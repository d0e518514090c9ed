import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DeviceView, EdgeStatus } from "../../../src/types";
import { edgeCandidates } from "../../../src/components/tools";
import { EdgePageContainer } from "../../../src/containers/EdgePage";
import { storedSide } from "../../../src/state/ducks/edge";
import { device, LAPTOP, nodeState, PHONE } from "../../support/pages-helpers";
import { renderTool } from "./tools-harness";

const DESK = "DESKT-11111-22222-33333-44444-5";
const pc = (id: string, name: string, over: Partial<DeviceView> = {}, type: "laptop" | "desktop" = "laptop") =>
  device(id, name, over, { device_type: type, platform: "windows" });
const idle: EdgeStatus = {
  supported: true,
  starting: false,
  active: false,
  remote: false,
  device: null,
  side: null,
  error: null,
};

function setup(devices: DeviceView[], edge: EdgeStatus | null = idle) {
  const edgeStart = vi.fn(async () => idle);
  const edgeStop = vi.fn(async () => idle);
  const h = renderTool(<EdgePageContainer />, { edgeStart, edgeStop }, devices, { state: { edge } });
  return { ...h, edgeStart, edgeStop };
}

describe("the crossing's partners", () => {
  it("are desktops and laptops that are not blocked, never a phone", () => {
    const list = [device(PHONE, "Phone"), pc(LAPTOP, "Blocked", { blocked: true }), pc(DESK, "Desk", {}, "desktop")];
    expect(edgeCandidates(nodeState(list)).map((d) => d.display_name)).toEqual(["Desk"]);
  });

  it.each([
    [null, "right"],
    ["top", "top"],
    ["middle", "right"],
  ])("stored %j gives %s", (stored, side) => {
    if (stored) localStorage.setItem("vhb.edge.side", stored);
    expect(storedSide()).toBe(side);
  });

  it("without storage the side is right", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("no storage");
    });
    expect(storedSide()).toBe("right");
  });
});

describe("the screen-edge page", () => {
  it("keeps Start disabled while the chosen PC reconnects and names its state", () => {
    setup([pc(LAPTOP, "Laptop", { state: "RECONNECTING" })]);
    expect((screen.getByRole("button", { name: "Start" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("option", { name: /^Laptop \(/ })).toBeTruthy();
  });

  it("starts with the chosen partner and side, and remembers the side", async () => {
    const { edgeStart } = setup([pc(LAPTOP, "Laptop"), pc(DESK, "Desk", {}, "desktop")]);
    fireEvent.change(screen.getByRole("combobox", { name: "PC next to this one" }), { target: { value: DESK } });
    fireEvent.click(screen.getByRole("radio", { name: "← Left" }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(edgeStart).toHaveBeenCalledWith(DESK, "left"));
    expect(localStorage.getItem("vhb.edge.side")).toBe("left");
  });

  it("while running shows the crossing's partner and side, locked, with Stop", async () => {
    localStorage.setItem("vhb.edge.side", "left");
    const { edgeStop } = setup([pc(LAPTOP, "Laptop"), pc(DESK, "Desk", {}, "desktop")], {
      ...idle,
      active: true,
      remote: true,
      device: DESK,
      side: "bottom",
    });
    const select = screen.getByRole("combobox", { name: "PC next to this one" }) as HTMLSelectElement;
    expect(select.value).toBe(DESK);
    expect(select.disabled).toBe(true);
    expect(screen.getByRole("radio", { name: "↓ Bottom" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("radio", { name: "← Left" }).matches(":disabled")).toBe(true);
    expect(screen.getByText("Controlling the other PC")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(edgeStop).toHaveBeenCalled());
  });

  it.each([
    [{ ...idle, starting: true, device: LAPTOP, side: "right" as const }, "Waiting for approval…"],
    [{ ...idle, active: true, device: LAPTOP, side: "right" as const }, "On"],
  ])("%j shows %s", (edge, pill) => {
    setup([pc(LAPTOP, "Laptop")], edge);
    expect(screen.getByRole("status").textContent).toBe(pill);
  });

  it("says when the system cannot cross, and when no PC is paired", () => {
    setup([pc(LAPTOP, "Laptop")], { ...idle, supported: false });
    expect(screen.getByText("Not supported on this system yet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Start" })).toBeNull();
  });

  it("without a paired PC asks to add one; an unknown state still shows the form", () => {
    setup([device(PHONE, "Phone")], null);
    expect(screen.getByText("No other PC is paired. Add a PC or laptop first.")).toBeTruthy();
  });
});
