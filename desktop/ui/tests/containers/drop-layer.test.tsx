import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createShellClient } from "../../src/client/shell";
import { DropLayerContainer } from "../../src/containers/DropLayer";
import { selectTransfers } from "../../src/state/ducks/transfers";
import { FakeShell } from "../support/fake-shell";
import { device, nodeState, PHONE } from "../support/pages-helpers";
import { renderWithStore } from "../support/store-harness";

const PATHS = ["/home/me/a.jpg", "/home/me/b.pdf"];

describe("the drop layer's container", () => {
  it("sends a drop to the only device; the word that files go waits for the node's first report", async () => {
    const shell = new FakeShell().answer("rpc:get_state", () => nodeState([device(PHONE, "Pixel")]));
    const { store, toast } = renderWithStore(<DropLayerContainer />, {
      client: createShellClient(shell),
      state: { node: nodeState([device(PHONE, "Pixel")]) },
    });
    await waitFor(() => expect(shell.listening("drag-drop")).toBe(1));
    await waitFor(() => expect(shell.listening("node-event")).toBe(1));
    act(() => shell.emit("drag-drop", { type: "enter", paths: PATHS, position: { x: 1, y: 1 } }));
    expect(screen.getByRole("dialog", { name: "Drop 2 files on a device to send" })).toBeTruthy();
    act(() => shell.emit("drag-drop", { type: "drop", paths: PATHS, position: { x: 1, y: 1 } }));
    expect(screen.queryByRole("dialog")).toBeNull();
    const [row] = selectTransfers(store.getState());
    expect(row).toMatchObject({ peer: PHONE, pending: true, files: 2 });
    expect(toast).not.toHaveBeenCalled();
    act(() =>
      shell.emit("node-event", {
        event: "transfer_progress",
        transfer_id: "t1",
        peer: PHONE,
        direction: "send",
        current_file: "a.jpg",
        files_done: 0,
        files_total: 2,
        bytes_done: 1,
        bytes_total: 10,
        resumed_from: 0,
        bytes_per_sec: 1,
      }),
    );
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Sending 2 files to Pixel…", false, null));
    expect(store.getState().toasts[0].tag).toBe(row.caller);
  });
});
