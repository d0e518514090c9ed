import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import { createDemo } from "../../src/preview/demo";
import { selectNode } from "../../src/state/ducks/node";
import { sendCalls } from "../../src/state/ducks/sends";
import { createAppStore } from "../../src/state/store";
import type { NodeState } from "../../src/types";

describe("the sends duck", () => {
  it("a change to a device reads the node's state again after the node took it", async () => {
    const demo = createDemo(false).client;
    const order: string[] = [];
    const client: Client = {
      ...demo,
      setGrant: vi.fn(async () => {
        order.push("set");
        return null;
      }),
      getState: async () => {
        order.push("read");
        return demo.getState();
      },
    };
    const store = createAppStore({ node: async () => client });
    await sendCalls(store.dispatch).setGrant("PHONE-1", "camera", "allow");
    expect(client.setGrant).toHaveBeenCalledWith("PHONE-1", "camera", "allow");
    expect(order).toEqual(["set", "read"]);
    expect((selectNode(store.getState()) as NodeState).devices.length).toBeGreaterThan(0);
  });

  it("a send goes to the client as asked and its failure reaches the caller", async () => {
    const sendUrl = vi.fn(async () => Promise.reject("not allowed"));
    const store = createAppStore({ node: async () => ({ ...createDemo(false).client, sendUrl }) });
    await expect(sendCalls(store.dispatch).sendUrl("PC-1", "https://example.org/")).rejects.toBe("not allowed");
    expect(sendUrl).toHaveBeenCalledWith("PC-1", "https://example.org/");
  });
});
