import { describe, expect, it, vi } from "vitest";
import { aiReset, askAi, selectAiTurns, watchAi } from "../../src/state/ducks/ai";
import { selectClipboardOn, switchClipboard, watchClipboard } from "../../src/state/ducks/clipboard";
import { nodeEvent } from "../../src/state/ducks/feed";
import { searchFiles, searchReset, selectSearch } from "../../src/state/ducks/search";
import { createAppStore } from "../../src/state/store";
import type { AiDelta, AiDone, AiProvider, DeviceSearchResult } from "../../src/types";
import { deferred, fakeClient, nodeState } from "../support/pages-helpers";

const provider = (id: string): AiProvider => ({
  id,
  name: id.toUpperCase(),
  maker: "M",
  needs_key: false,
  anthropic: false,
  default_base: "",
  key_url: "",
  model_hint: "",
  has_key: true,
  model: `${id}-1`,
  base: null,
  ready: true,
});

describe("the clipboard duck", () => {
  it("reads the history again for each received clipboard until its end", async () => {
    const clipboardHistory = vi.fn(async () => []);
    const store = createAppStore({ node: async () => fakeClient({ clipboardHistory }) });
    const end = store.dispatch(watchClipboard());
    await vi.waitFor(() => expect(clipboardHistory).toHaveBeenCalledTimes(1));
    const received = { event: { event: "clipboard_received", from: "P", kind: "text" } as const, at: 1, now: 1 };
    store.dispatch(nodeEvent(received));
    await vi.waitFor(() => expect(clipboardHistory).toHaveBeenCalledTimes(2));
    end();
    store.dispatch(nodeEvent(received));
    await new Promise((r) => setTimeout(r, 0));
    expect(clipboardHistory).toHaveBeenCalledTimes(2);
  });

  it("takes its switch from the node's state once switched", async () => {
    let keeps = false;
    const client = fakeClient({
      setClipboardHistory: async (on: boolean) => {
        keeps = on;
        return true;
      },
      getState: async () => ({ ...nodeState([]), clipboard_history: keeps }),
      clipboardHistory: async () => [],
    });
    const store = createAppStore({ node: async () => client }, { node: nodeState([]) });
    expect(selectClipboardOn(store.getState())).toBe(false);
    await store.dispatch(switchClipboard(true));
    expect(selectClipboardOn(store.getState())).toBe(true);
  });
});

describe("the search duck", () => {
  it("keeps only the latest search's answer, and none after a reset", async () => {
    const first = deferred<DeviceSearchResult[]>();
    const second = deferred<DeviceSearchResult[]>();
    const search = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const store = createAppStore({ node: async () => fakeClient({ search }) });
    const a = store.dispatch(searchFiles("rep"));
    const b = store.dispatch(searchFiles("report"));
    second.resolve([]);
    first.resolve([{ device: "P", name: "P", local: false, results: null, error: null }]);
    await Promise.all([a, b]);
    expect(selectSearch(store.getState())).toMatchObject({ results: [], shown: "report", searching: false });
    const c = store.dispatch(searchFiles("late"));
    store.dispatch(searchReset());
    await c;
    expect(selectSearch(store.getState())).toMatchObject({ results: null, shown: "", searching: false });
  });
});

describe("the assistant's duck", () => {
  it("streams into the awaited reply only, and drops what comes after a new conversation", async () => {
    let delta: (d: AiDelta) => void = () => {};
    let done: (d: AiDone) => void = () => {};
    const aiChat = vi.fn(async () => undefined);
    const client = fakeClient({
      aiChat,
      onAiDelta: async (h) => {
        delta = h;
        return () => {};
      },
      onAiDone: async (h) => {
        done = h;
        return () => {};
      },
    });
    const store = createAppStore({ node: async () => client });
    store.dispatch(watchAi());
    await store.dispatch(askAi("Hi", [], ["a"], [provider("a")]));
    await vi.waitFor(() => expect(aiChat).toHaveBeenCalledTimes(1));
    const [req] = aiChat.mock.calls[0] as unknown as [string];
    delta({ id: req, text: "Hel" });
    delta({ id: "other", text: "zzz" });
    delta({ id: req, text: "lo" });
    done({ id: req, error: null, stop: null });
    expect(selectAiTurns(store.getState())[0].replies.a).toMatchObject({ text: "Hello", status: "done" });
    await store.dispatch(askAi("Again", [], ["a"], [provider("a")]));
    const [late] = aiChat.mock.calls[1] as unknown as [string];
    store.dispatch(aiReset());
    delta({ id: late, text: "late" });
    expect(selectAiTurns(store.getState())).toEqual([]);
  });
});
