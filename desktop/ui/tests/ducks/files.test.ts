import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import { createDemo } from "../../src/preview/demo";
import { loadFolders, saveFolders, selectSharedFolders, selectSyncFolders } from "../../src/state/ducks/files";
import { createAppStore } from "../../src/state/store";

const storeOn = (over: Partial<Client>) =>
  createAppStore({ node: async () => ({ ...createDemo(false).client, ...over }) });

describe("the files duck", () => {
  it("reads each folder list into its own place, loading meanwhile", async () => {
    const store = storeOn({
      sharedFolders: async () => [{ name: "Docs", path: "/d" }],
      syncFolders: async () => [{ name: "Work", path: "/w" }],
    });
    expect(selectSharedFolders(store.getState())).toBeNull();
    const reading = store.dispatch(loadFolders("share"));
    expect(selectSharedFolders(store.getState())).toBeNull();
    await reading;
    expect(selectSharedFolders(store.getState())).toEqual([{ name: "Docs", path: "/d" }]);
    expect(selectSyncFolders(store.getState())).toBeNull();
    await store.dispatch(loadFolders("sync"));
    expect(selectSyncFolders(store.getState())).toEqual([{ name: "Work", path: "/w" }]);
  });

  it("a list that fails to load reads as empty", async () => {
    const store = storeOn({ syncFolders: async () => Promise.reject("no") });
    await store.dispatch(loadFolders("sync"));
    expect(selectSyncFolders(store.getState())).toEqual([]);
  });

  it("a saved list is what the node kept; a failed save leaves the list and rejects", async () => {
    let fail = false;
    const setSharedFolders = vi.fn(async (list: { name: string; path: string }[]) => {
      if (fail) throw "folder does not exist";
      return list.map((f) => ({ ...f, name: f.name.trim() }));
    });
    const store = storeOn({ setSharedFolders });
    await store.dispatch(saveFolders("share", [{ name: " Music ", path: "/m" }]));
    expect(selectSharedFolders(store.getState())).toEqual([{ name: "Music", path: "/m" }]);
    fail = true;
    await expect(store.dispatch(saveFolders("share", []))).rejects.toBe("folder does not exist");
    expect(selectSharedFolders(store.getState())).toEqual([{ name: "Music", path: "/m" }]);
  });
});
