import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import { createDemo } from "../../src/preview/demo";
import {
  backup,
  browse,
  closeCards,
  closePreview,
  localCerts,
  loadFolders,
  openCards,
  openPreview,
  saveFolders,
  selectDeviceFiles,
  selectPreview,
  selectSharedFolders,
  selectSyncFolders,
  sendCert,
  syncNow,
} from "../../src/state/ducks/files";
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

  it("keeps a device's card answers while its page is open, the latest listing only", async () => {
    let answer!: (v: { name: string; dir: boolean; size: number; modified: null }[]) => void;
    const store = storeOn({
      browse: (_d, path) =>
        path.length > 0
          ? new Promise((res) => (answer = res))
          : Promise.resolve([{ name: "A", dir: true, size: 0, modified: null }]),
      syncNow: async (_d, folder) => ({ folder, sent: 1, received: 2, deleted: 0, conflicts: [], bytes: 3 }),
      backup: async () => ({ offered: 2, saved: 1, skipped: 1, bytes: 9, folder: "" }),
      localCerts: async () => [],
      sendCert: async () => ({ path: "p", replaced: null, already: true }),
    });
    const files = () => selectDeviceFiles("D")(store.getState());
    // Nothing is kept for a device whose page is not open.
    await store.dispatch(syncNow("D", "Work"));
    expect(files()).toEqual({});
    store.dispatch(openCards("D"));
    const late = store.dispatch(browse("D", ["A"]));
    await store.dispatch(browse("D", []));
    answer([]);
    await late;
    expect(files().shown).toEqual({ path: [], entries: [{ name: "A", dir: true, size: 0, modified: null }] });
    await store.dispatch(syncNow("D", "Work"));
    await store.dispatch(backup("D", "/p"));
    await store.dispatch(localCerts("D"));
    await store.dispatch(sendCert("D", "c"));
    expect(files().synced?.Work.received).toBe(2);
    expect(files().backup?.saved).toBe(1);
    expect(files().certs).toEqual([]);
    expect(files().sent?.already).toBe(true);
    expect(selectDeviceFiles("E")(store.getState())).toEqual({});
    store.dispatch(closeCards("D"));
    expect(files()).toEqual({});
  });

  it("asks for a document's preview once while it is open; a failure is said in words", async () => {
    const documentPreview = vi.fn(async (path: string) => {
      if (path === "/bad") throw "unsupported format";
      return { text: "t", image_base64: null, image_mime: null };
    });
    const store = storeOn({ documentPreview });
    const opening = store.dispatch(openPreview("/a.txt"));
    expect(selectPreview(store.getState())).toEqual({ path: "/a.txt", loaded: { kind: "loading" } });
    await store.dispatch(openPreview("/a.txt"));
    await opening;
    expect(documentPreview).toHaveBeenCalledTimes(1);
    expect(selectPreview(store.getState())?.loaded).toEqual({
      kind: "done",
      content: { text: "t", image_base64: null, image_mime: null },
    });
    store.dispatch(closePreview());
    expect(selectPreview(store.getState())).toBeNull();
    await store.dispatch(openPreview("/bad"));
    const loaded = selectPreview(store.getState())?.loaded;
    expect(loaded?.kind === "failed" && loaded.error.detail).toBe("unsupported format");
  });
});
