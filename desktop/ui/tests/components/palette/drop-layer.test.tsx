import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Route } from "../../../src/types";
import { inShell, resetClientsForTests } from "../../../src/client";
import type { DeviceView } from "../../../src/types";
import { createShellClient } from "../../../src/client/shell";
import { Sidebar } from "../../../src/components/frame/Sidebar";
import { PAGES } from "../../../src/state/routes";
import { DropLayer } from "../../../src/components/palette/DropLayer";
import { fakeSendFiles } from "../../support/fake-sends";
import { FakeShell } from "../../support/fake-shell";
import { device, fakeContext, nodeState, renderIn } from "../../support/palette-ctx";

const PIXEL = "PIXEL-1";
const LAPTOP = "LAPTOP-2";
const PATHS = ["/home/me/a.jpg", "/home/me/b.pdf"];

afterEach(() => {
  Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 1 });
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

async function dropLayer(devices: DeviceView[], route: Route = { page: "history" }, fail?: string) {
  const shell = new FakeShell().answer("rpc:send_files", () => (fail ? Promise.reject(fail) : null));
  const client = createShellClient(shell);
  resetClientsForTests({ node: client });
  const { ctx, app } = fakeContext(nodeState(devices), route);
  // The layer's props as its container binds them; the calls read the
  // context's parts when made, so that a test may swap one.
  renderIn(
    <DropLayer
      state={ctx.state}
      route={ctx.route}
      nameOf={(id) => ctx.app.nameOf(id)}
      toast={(...args) => app.toast(...args)}
      sendFiles={(...args) => app.sendFiles(...args)}
      openSend={(request) => ctx.openSend(request)}
      onDragDrop={(handler) => client.onDragDrop(handler)}
      browserDrags={!inShell}
    />,
  );
  await waitFor(() => expect(shell.listening("drag-drop")).toBe(1));
  const drag = (type: string, x = 10, y = 10, paths = PATHS) =>
    act(() => shell.emit("drag-drop", { type, paths, position: { x, y } }));
  const sent = () => shell.calls.filter((c) => c.name === "rpc").map((c) => (c.args.req as { params: unknown }).params);
  return { shell, ctx, app, drag, sent };
}

// The point lookup jsdom lacks: every point lands on the element the test names.
const pointAt = (pick: () => Element | null) => {
  const spy = vi.fn((_x: number, _y: number) => pick());
  Object.defineProperty(document, "elementFromPoint", { configurable: true, value: spy });
  return spy;
};

describe("dropping files on devices", () => {
  it("the only device, offline, reads as connecting on drop and still gets the files", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel", "DISCONNECTED"), device("B", "Blocked", "BLOCKED", true)]);
    await d.drag("enter");
    expect(screen.getByRole("dialog", { name: "Drop 2 files on a device to send" })).toBeTruthy();
    expect(screen.getByText("Release over a device — or anywhere to send to Pixel.")).toBeTruthy();
    expect(screen.getByText("Will connect when dropped")).toBeTruthy();
    expect(screen.queryByText("Blocked")).toBeNull();
    expect(document.querySelector('[data-drop-device="PIXEL-1"]')?.className).toBe("drop-tile lit dim");
    await d.drag("drop");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(d.app.toast).toHaveBeenCalledWith("Sending 2 files to Pixel…", false, null, "t-started");
    await waitFor(() => expect(d.sent()).toEqual([expect.objectContaining({ device: PIXEL, paths: PATHS })]));
  });

  it("a dropped folder is announced with the number of files the node found in it", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel")]);
    d.app.sendFiles = fakeSendFiles(7);
    await d.drag("enter", 10, 10, ["/home/me/Project"]);
    await d.drag("drop", 10, 10, ["/home/me/Project"]);
    await waitFor(() =>
      expect(d.app.toast).toHaveBeenCalledWith("Sending 7 files to Pixel…", false, null, "t-started"),
    );
  });

  it("two devices and no device page: a drop outside every tile opens the quick-send dialog", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel"), device(LAPTOP, "Work laptop", "RECONNECTING")]);
    await d.drag("enter");
    expect(screen.getByText("Release over a device to send right away.")).toBeTruthy();
    await d.drag("drop");
    expect(d.ctx.openSend).toHaveBeenCalledWith({ paths: PATHS, clipboard: false });
    expect(d.sent()).toEqual([]);
  });

  it("the tile under the pointer, in device pixels over the ratio, is lit and gets the drop", async () => {
    Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 2 });
    const d = await dropLayer([device(PIXEL, "Pixel"), device(LAPTOP, "Work laptop")], { page: "device", id: PIXEL });
    await d.drag("enter");
    const lookup = pointAt(() => document.querySelector('[data-drop-device="LAPTOP-2"] .drop-tile-name'));
    await d.drag("over", 300, 120);
    expect(lookup).toHaveBeenLastCalledWith(150, 60);
    expect(document.querySelector(".drop-tile.lit")?.getAttribute("data-drop-device")).toBe(LAPTOP);
    await d.drag("drop", 300, 120);
    await waitFor(() => expect(d.sent()).toEqual([expect.objectContaining({ device: LAPTOP })]));
  });

  it("the device page's device takes a drop outside the tiles; a failure is its dock row's to tell, not a toast's", async () => {
    const d = await dropLayer(
      [device(PIXEL, "Pixel"), device(LAPTOP, "Work laptop")],
      { page: "device", id: LAPTOP },
      "peer refused",
    );
    await d.drag("enter");
    expect(screen.getByText("Release over a device — or anywhere to send to Work laptop.")).toBeTruthy();
    await d.drag("drop");
    await waitFor(() => expect(d.sent()).toEqual([expect.objectContaining({ device: LAPTOP })]));
    await act(async () => {});
    // A send that never started is never announced as sending, nor told twice.
    expect(d.app.toast).not.toHaveBeenCalled();
  });

  it("a blocked device's page is no target, and a point on a blocked device counts for nothing", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel"), device("B", "Blocked", "BLOCKED", true)], {
      page: "device",
      id: "B",
    });
    const blocked = document.createElement("div");
    blocked.setAttribute("data-drop-device", "B");
    document.body.appendChild(blocked);
    pointAt(() => blocked);
    await d.drag("enter");
    await d.drag("drop");
    await waitFor(() => expect(d.sent()).toEqual([expect.objectContaining({ device: PIXEL })]));
    blocked.remove();
  });

  it("without devices the hint says so and a drop opens the quick-send dialog", async () => {
    const d = await dropLayer([]);
    await d.drag("enter");
    expect(screen.getByText("Pair a device first. Drop anywhere to choose one.")).toBeTruthy();
    await d.drag("drop");
    expect(d.ctx.openSend).toHaveBeenCalledWith({ paths: PATHS, clipboard: false });
  });

  it("leaving hides the overlay; a drop without paths or a malformed report does nothing", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel")]);
    await d.drag("enter", 1, 1, []);
    expect(screen.getByRole("dialog", { name: "Drop on a device to send" })).toBeTruthy();
    await d.drag("leave");
    expect(screen.queryByRole("dialog")).toBeNull();
    await d.drag("drop", 1, 1, []);
    act(() => {
      d.shell.emit("drag-drop", null);
      d.shell.emit("drag-drop", { type: 5, paths: PATHS });
      d.shell.emit("drag-drop", { type: "drop", paths: [7, "", null], position: "here" });
    });
    expect(d.sent()).toEqual([]);
    expect(d.app.toast).not.toHaveBeenCalled();
  });

  it("an overlay whose drag never ends closes with Escape", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel")]);
    await d.drag("enter");
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("a plain browser's drags", () => {
  const dragEvent = (type: string, files: string[] | null) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.assign(event, {
      clientX: 5,
      clientY: 5,
      dataTransfer: {
        types: files ? ["Files"] : ["text/plain"],
        dropEffect: "none",
        items: (files ?? []).map(() => ({ kind: "file" })),
        files: (files ?? []).map((name) => ({ name })),
      },
    });
    fireEvent(window, event);
    return event;
  };

  it("counts nested enters and leaves, never below zero, and sends the dropped names", async () => {
    const d = await dropLayer([device(PIXEL, "Pixel")]);
    dragEvent("dragenter", ["a.jpg"]);
    dragEvent("dragenter", ["a.jpg"]);
    expect(screen.getByRole("dialog", { name: "Drop 1 file on a device to send" })).toBeTruthy();
    dragEvent("dragleave", ["a.jpg"]);
    expect(screen.getByRole("dialog")).toBeTruthy();
    dragEvent("dragleave", ["a.jpg"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    dragEvent("dragleave", ["a.jpg"]);
    dragEvent("dragenter", ["a.jpg"]);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(dragEvent("dragover", ["a.jpg"]).defaultPrevented).toBe(true);
    dragEvent("drop", ["a.jpg", "b.txt"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() =>
      expect(d.sent()).toEqual([expect.objectContaining({ device: PIXEL, paths: ["a.jpg", "b.txt"] })]),
    );
  });

  it("an overlay closed by Escape mid-drag leaves no depth behind for the next drag", async () => {
    await dropLayer([device(PIXEL, "Pixel")]);
    dragEvent("dragenter", ["a.jpg"]);
    dragEvent("dragenter", ["a.jpg"]);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    dragEvent("dragenter", ["a.jpg"]);
    expect(screen.getByRole("dialog")).toBeTruthy();
    dragEvent("dragleave", ["a.jpg"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("drags without files are the page's own", async () => {
    await dropLayer([device(PIXEL, "Pixel")]);
    expect(dragEvent("dragenter", null).defaultPrevented).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the sidebar", () => {
  it("marks each device as a drop target and its three lists for the arrow keys", () => {
    const state = nodeState([device(PIXEL, "Pixel"), device(LAPTOP, "Work laptop", "DISCONNECTED")]);
    renderIn(
      <Sidebar state={state} route={{ page: "history" }} go={() => {}} unread={0} onPair={() => {}} pages={PAGES} />,
    );
    const targets = Array.from(document.querySelectorAll("[data-drop-device]"));
    expect(targets.map((el) => el.getAttribute("data-drop-device"))).toEqual([PIXEL, LAPTOP]);
    expect(targets.map((el) => el.querySelector(".device-name")?.textContent)).toEqual(["Pixel", "Work laptop"]);
    expect(document.querySelectorAll("ul[data-roving]")).toHaveLength(3);
  });
});
