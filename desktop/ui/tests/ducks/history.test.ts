import { describe, expect, it, vi } from "vitest";
import type { Client, ShellClient } from "../../src/client";
import { loadDrop, selectDropItems } from "../../src/state/ducks/drop";
import { loadHistory, selectHistoryRecords, watchHistory } from "../../src/state/ducks/history";
import { nodeEvent } from "../../src/state/ducks/feed";
import { createAppStore } from "../../src/state/store";
import type { DropItem, NodeEvent, TransferRecord } from "../../src/types";
import { record } from "../containers/history/fakes";

// A shell whose history replies wait until the test releases them, in any order.
function slowShell() {
  const pending: ((list: TransferRecord[]) => void)[] = [];
  const shell = {
    history: vi.fn(() => new Promise<TransferRecord[]>((resolve) => pending.push(resolve))),
    historyStatus: vi.fn(async () => ({ enabled: true, entries: 0 })),
  };
  return { shell: shell as unknown as ShellClient, pending };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the history duck", () => {
  it("only the newest load lands: an older reply arriving last is dropped", async () => {
    const { shell, pending } = slowShell();
    const store = createAppStore({ shell: async () => shell });
    const older = store.dispatch(loadHistory());
    const newer = store.dispatch(loadHistory());
    await flush();
    const [first, second] = [record(), record()];
    pending[1]([second]);
    await newer;
    pending[0]([first]);
    await older;
    expect(selectHistoryRecords(store.getState())).toEqual([second]);
  });

  it("watching: ended transfers reload the list once after a burst; the end stops it and drops a load under way", async () => {
    vi.useFakeTimers();
    const { shell, pending } = slowShell();
    const store = createAppStore({ shell: async () => shell });
    const stop = store.dispatch(watchHistory());
    const done = { event: "transfer_done", peer: "P", incoming: true, report: {} };
    const failed = { event: "transfer_failed", peer: "P", incoming: false, error: "x" };
    const arrive = (event: object) =>
      store.dispatch(nodeEvent({ event: event as unknown as NodeEvent, at: 0, now: 0 }));
    arrive(done);
    arrive(failed);
    arrive({ event: "device_changed" });
    await vi.advanceTimersByTimeAsync(399);
    expect(shell.history).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.history).toHaveBeenCalledTimes(2);
    stop();
    pending[1]([record()]);
    await vi.advanceTimersByTimeAsync(0);
    expect(selectHistoryRecords(store.getState())).toBeNull();
    arrive(done);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.history).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });
});

describe("the drop duck", () => {
  it("a failed read keeps what was listed and says why", async () => {
    const item = { id: "t", name: "n", content: { kind: "text", text: "x" } } as DropItem;
    const myDrop = vi.fn<Client["myDrop"]>().mockResolvedValueOnce([item]).mockRejectedValueOnce("agent gone");
    const store = createAppStore({ node: async () => ({ myDrop }) as unknown as Client });
    await store.dispatch(loadDrop());
    await store.dispatch(loadDrop());
    expect(selectDropItems(store.getState())).toEqual([item]);
    expect(store.getState().toasts.map((x) => [x.error, x.detail])).toEqual([[true, "agent gone"]]);
  });
});
