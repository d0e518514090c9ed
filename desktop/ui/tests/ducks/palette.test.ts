import { describe, expect, it, vi } from "vitest";
import type { Client, ShellClient } from "../../src/client";
import { paletteCalls } from "../../src/state/ducks/palette";
import { fakeClient } from "../support/pages-helpers";
import { storeFor } from "../support/store-harness";

describe("the palette duck", () => {
  it("picks, reveals and sends through the node, the test notification through the shell", async () => {
    const client = {
      pickFiles: vi.fn<Client["pickFiles"]>(async () => ["/a"]),
      pickFolder: vi.fn<Client["pickFolder"]>(async () => null),
      revealPath: vi.fn<Client["revealPath"]>(async () => null),
      sendClipboard: vi.fn<Client["sendClipboard"]>(async () => null),
    };
    const shell = { testNotification: vi.fn(async () => {}) };
    const { store } = storeFor({
      client: fakeClient(client as Partial<Client>),
      shell: shell as unknown as ShellClient,
    });
    const calls = paletteCalls(store.dispatch);
    expect(await calls.pickFiles()).toEqual(["/a"]);
    expect(await calls.pickFolder()).toBeNull();
    await calls.revealPath("/home/me/Received");
    await calls.sendClipboard("PIXEL-1");
    await calls.testNotification();
    expect(client.revealPath).toHaveBeenCalledWith("/home/me/Received");
    expect(client.sendClipboard).toHaveBeenCalledWith("PIXEL-1", null);
    expect(shell.testNotification).toHaveBeenCalled();
  });
});
