import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import type { CameraFrame, SessionEnded } from "../../src/types";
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
  startCamera,
  stopCamera,
  syncNow,
  watchCamera,
  webcamUrl,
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

  it("keeps a phone's camera session, its last JPEG picture and why it ended; a stop or leaving stops the session", async () => {
    // A JPEG's first bytes, as base64.
    const jpeg = "/9j/4AAQSkZJRgABAQAAAQABAAD/";
    const frames = new Set<(f: CameraFrame) => void>();
    const ends = new Set<(e: SessionEnded) => void>();
    let next = 0;
    const cameraStop = vi.fn(async () => {});
    const store = storeOn({
      cameraStart: async () => `s${++next}`,
      cameraStop,
      cameraWebcamUrl: async (session: string) => `http://127.0.0.1:1/${session}`,
      onCameraFrame: async (h) => (frames.add(h), () => void frames.delete(h)),
      onSessionEnded: async (h) => (ends.add(h), () => void ends.delete(h)),
    });
    const frame = (session: string, data = jpeg) =>
      frames.forEach((h) => {
        h({ session, seq: 0, width: 2, height: 2, jpeg: data });
      });
    const camera = () => selectDeviceFiles("P")(store.getState()).camera;
    store.dispatch(openCards("P"));
    const unwatch = store.dispatch(watchCamera("P"));
    await vi.waitFor(() => expect(frames.size + ends.size).toBe(2));

    const starting = store.dispatch(startCamera("P", "Galaxy"));
    expect(camera()).toMatchObject({ session: null, waiting: true, picture: null, failure: null });
    // A picture that comes before the reply is the first one shown.
    frame("s1");
    await starting;
    expect(camera()).toMatchObject({ session: "s1", waiting: false, picture: `data:image/jpeg;base64,${jpeg}` });
    frame("s1", "PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmci");
    frame("other", jpeg + "AAAA");
    expect(camera()?.picture).toBe(`data:image/jpeg;base64,${jpeg}`);
    await store.dispatch(webcamUrl("P", "s1"));
    expect(camera()?.webcam).toEqual({ session: "s1", url: "http://127.0.0.1:1/s1" });
    store.dispatch(stopCamera("P"));
    expect(camera()).toMatchObject({ session: null, waiting: false, picture: null, webcam: null });
    await vi.waitFor(() => expect(cameraStop).toHaveBeenCalledWith("s1"));

    await store.dispatch(startCamera("P", "Galaxy"));
    ends.forEach((h) => {
      h({ session: "s2", reason: "declined", detail: null });
    });
    expect(camera()?.session).toBeNull();
    expect(camera()?.failure?.text).toBe("Galaxy declined “Camera”.");

    await store.dispatch(startCamera("P", "Galaxy"));
    expect(camera()?.failure).toBeNull();
    unwatch();
    expect(frames.size + ends.size).toBe(0);
    await vi.waitFor(() => expect(cameraStop).toHaveBeenCalledWith("s3"));
    store.dispatch(closeCards("P"));
    expect(camera()).toBeUndefined();
  });
});
