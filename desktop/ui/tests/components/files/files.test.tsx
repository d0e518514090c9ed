import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect, useMemo, type ComponentProps, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests } from "../../../src/client";
import type { CameraFrame, LocalCert, SessionEnded } from "../../../src/types";
import { createShellClient } from "../../../src/client/shell";
import { FakeShell } from "../../support/fake-shell";
import { I18nProvider } from "../../../src/i18n/i18n";
import {
  BackupCard,
  CameraCard,
  CertMoveCard,
  DocumentPreview,
  RemoteFilesCard,
  SyncCard,
  backupShare,
  certDate,
  chooseCert,
  folderName,
  freeName,
  isPreviewable,
  type CardsData,
  type FileCalls,
} from "../../../src/components/files";
import {
  closeCards,
  fileCalls,
  loadFolders,
  openCards,
  openPreview,
  selectDeviceFiles,
  selectPreview,
  selectSyncFolders,
  watchCamera,
} from "../../../src/state/ducks/files";
import { createAppStore, useDispatch, useSelector } from "../../../src/state/store";
import { dev, useClient } from "../../support/files-fixtures";
import { renderWithStore } from "../../support/store-harness";

const en = { pref: "en" as const, lang: "en" as const };
const inEnglish = (ui: ReactNode) => render(<I18nProvider initial={en}>{ui}</I18nProvider>);

// The cards' calls, as their containers bind them: to the client the test set.
const calls = fileCalls(createAppStore().dispatch);

// A device's card with what its container keeps for it (open while shown)
// and the calls bound to the same store.
function Held({ id = "LAPTO-1", card }: { id?: string; card: (files: CardsData, calls: FileCalls) => ReactNode }) {
  const dispatch = useDispatch();
  const files = useSelector(useMemo(() => selectDeviceFiles(id), [id]));
  const bound = useMemo(() => fileCalls(dispatch), [dispatch]);
  useEffect(() => {
    dispatch(openCards(id));
    return () => void dispatch(closeCards(id));
  }, [dispatch, id]);
  return <>{card(files, bound)}</>;
}

// The device's sync card with the folders its container reads for it.
function SyncCardShown(props: Omit<ComponentProps<typeof SyncCard>, "folders" | "calls">) {
  const dispatch = useDispatch();
  const folders = useSelector(selectSyncFolders);
  useEffect(() => void dispatch(loadFolders("sync")), [dispatch]);
  return (
    <Held
      id={props.dev.info.device_id}
      card={(files, bound) => <SyncCard {...props} folders={folders} reports={files.synced} calls={bound} />}
    />
  );
}

// A document preview opened as its container opens one.
function PreviewShown({ path, toast }: { path: string; toast: ComponentProps<typeof DocumentPreview>["toast"] }) {
  const dispatch = useDispatch();
  const shown = useSelector(selectPreview);
  useEffect(() => void dispatch(openPreview(path)), [dispatch, path]);
  return (
    <DocumentPreview
      calls={calls}
      path={path}
      loaded={shown?.path === path ? shown.loaded : { kind: "loading" }}
      onClose={vi.fn()}
      toast={toast}
    />
  );
}

// The head of a JPEG picture and its end: enough for the page to take it as one.
const JPEG = "/9j/4AAQSkZJRgABAQAAAQABAAD/2Q==";
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
const SVG = btoa("<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");

const deferred = <V,>() => {
  let resolve!: (v: V) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<V>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

describe("remote files", () => {
  const tree: Record<string, { name: string; dir: boolean; size: number; modified: null }[]> = {
    "": [
      { name: "Photos", dir: true, size: 0, modified: null },
      { name: "..", dir: true, size: 0, modified: null },
      { name: "a/b", dir: false, size: 1, modified: null },
    ],
    Photos: [
      { name: "2026", dir: true, size: 0, modified: null },
      { name: "cat.jpg", dir: false, size: 2048, modified: null },
    ],
    "Photos/2026": [],
  };

  it("never shows a .. row at the top and never leaves the share root", async () => {
    const browse = vi.fn(async (_d: string, path: string[]) => tree[path.join("/")] ?? []);
    useClient({ browse });
    renderWithStore(
      <Held
        card={(files, bound) => <RemoteFilesCard calls={bound} dev={dev()} listed={files.shown} toast={vi.fn()} />}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Open shared folders/ }));
    await screen.findByRole("button", { name: "Photos" });
    // Names the other device hands over that would climb out are not offered.
    expect(screen.queryByRole("button", { name: ".." })).toBeNull();
    expect(screen.queryByText("a/b")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Photos" }));
    fireEvent.click(await screen.findByRole("button", { name: "2026" }));
    expect(await screen.findByText("Empty folder")).toBeTruthy();
    const crumbs = screen.getByRole("navigation", { name: "Browse files" });
    expect(crumbs.textContent).toBe("Work laptop / Photos / 2026");
    fireEvent.click(screen.getByRole("button", { name: ".." }));
    await screen.findByText("cat.jpg");
    fireEvent.click(screen.getByRole("button", { name: ".." }));
    // The trail's own "Photos" is there before the top listing arrives: wait for the trail to shorten.
    await waitFor(() => expect(crumbs.textContent).toBe("Work laptop"));
    await screen.findByRole("button", { name: "Photos" });
    expect(screen.queryByRole("button", { name: ".." })).toBeNull();
    expect(browse.mock.calls.map((c) => c[1])).toEqual([[], ["Photos"], ["Photos", "2026"], ["Photos"], []]);
  });

  it("an empty top level has no shares; a failed listing keeps the view and toasts the text", async () => {
    const toast = vi.fn();
    let fail = false;
    useClient({
      browse: async () => {
        if (fail) throw "session: peer error Unauthorized: file_browser: not allowed for this device";
        return [];
      },
    });
    renderWithStore(
      <Held
        card={(files, bound) => <RemoteFilesCard calls={bound} dev={dev()} listed={files.shown} toast={toast} />}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Open shared folders/ }));
    expect(await screen.findByText("No shared folders.")).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Work laptop" }));
    // Said on the card, in words; the back end's text behind Details.
    expect(
      await screen.findByText(
        "Work laptop has not allowed “File browsing”. On Work laptop, allow it under Permissions.",
      ),
    ).toBeTruthy();
    expect(
      screen.getByText("session: peer error Unauthorized: file_browser: not allowed for this device"),
    ).toBeTruthy();
    expect(toast).not.toHaveBeenCalled();
    expect(screen.getByText("No shared folders.")).toBeTruthy();
  });

  it("only the latest listing is shown when an older reply comes late", async () => {
    const slow = deferred<{ name: string; dir: boolean; size: number; modified: null }[]>();
    useClient({ browse: async (_d, path) => (path[0] === "Photos" ? slow.promise : (tree[path.join("/")] ?? [])) });
    renderWithStore(
      <Held
        card={(files, bound) => <RemoteFilesCard calls={bound} dev={dev()} listed={files.shown} toast={vi.fn()} />}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Open shared folders/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Photos" }));
    fireEvent.click(screen.getByRole("button", { name: "Work laptop" }));
    await waitFor(() => expect(screen.getByRole("navigation").textContent).toBe("Work laptop"));
    await act(async () => slow.resolve(tree.Photos));
    expect(screen.queryByText("cat.jpg")).toBeNull();
  });

  it("downloads a file by its path, its button off while it runs", async () => {
    const fetch = deferred<string>();
    const fetchShared = vi.fn(() => fetch.promise);
    const toast = vi.fn();
    useClient({ browse: async (_d, path) => tree[path.join("/")] ?? [], fetchShared });
    renderWithStore(
      <Held
        card={(files, bound) => <RemoteFilesCard calls={bound} dev={dev()} listed={files.shown} toast={toast} />}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Open shared folders/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Photos" }));
    const row = (await screen.findByText("cat.jpg")).closest("li")!;
    expect(within(row).getByText("2.0 KB")).toBeTruthy();
    const button = within(row).getByRole("button", { name: /Download/ }) as HTMLButtonElement;
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    await waitFor(() => expect(fetchShared).toHaveBeenCalledWith("LAPTO-1", ["Photos", "cat.jpg"]));
    await act(async () => fetch.resolve("/home/me/Downloads/cat.jpg"));
    expect(toast).toHaveBeenCalledWith("Saved: /home/me/Downloads/cat.jpg");
    expect(button.disabled).toBe(false);
  });
});

// The phone's camera card as its container shows it: its record open, the
// camera heard while it is shown, and the calls bound to the same store.
function CameraShown({ toast }: { toast: ComponentProps<typeof CameraCard>["toast"] }) {
  const dispatch = useDispatch();
  const phone = dev("phone");
  useEffect(() => {
    dispatch(openCards(phone.info.device_id));
    const unwatch = dispatch(watchCamera(phone.info.device_id));
    return () => {
      unwatch();
      dispatch(closeCards(phone.info.device_id));
    };
  }, [dispatch, phone.info.device_id]);
  return (
    <Held
      id={phone.info.device_id}
      card={(files, bound) => <CameraCard calls={bound} camera={files.camera} dev={phone} toast={toast} />}
    />
  );
}

describe("the camera", () => {
  function cameraClient(start: () => Promise<string> = async () => "s1") {
    const frames = new Set<(f: CameraFrame) => void>();
    const ends = new Set<(e: SessionEnded) => void>();
    const cameraStop = vi.fn(async () => {});
    const client = useClient({
      cameraStart: vi.fn(start),
      cameraStop,
      onCameraFrame: async (h) => (frames.add(h), () => void frames.delete(h)),
      onSessionEnded: async (h) => (ends.add(h), () => void ends.delete(h)),
    });
    const frame = (session: string, jpeg = JPEG) =>
      act(() => frames.forEach((h) => h({ session, seq: 0, width: 2, height: 2, jpeg })));
    const end = (session: string, reason: string) =>
      act(() => ends.forEach((h) => h({ session, reason, detail: null })));
    return { client, cameraStop, frame, end, listening: () => frames.size + ends.size };
  }

  it("shows only its own session's JPEG pictures; stop forgets the picture, then stops the session", async () => {
    const cam = cameraClient();
    const toast = vi.fn();
    renderWithStore(<CameraShown toast={toast} />);
    await waitFor(() => expect(cam.listening()).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    expect(screen.getByText("Waiting for approval on Galaxy…")).toBeTruthy();
    await waitFor(() => expect(cam.client.cameraStart).toHaveBeenCalledWith("PHONE-1"));
    await cam.frame("other");
    await cam.frame("s1", SVG);
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByText("Waiting for approval on Galaxy…")).toBeTruthy();
    await cam.frame("s1");
    expect(screen.getByRole("img", { name: "Camera" }).getAttribute("src")).toBe(`data:image/jpeg;base64,${JPEG}`);
    expect(screen.getByRole("button", { name: /Use as webcam/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(screen.queryByRole("img")).toBeNull();
    await waitFor(() => expect(cam.cameraStop).toHaveBeenCalledWith("s1"));
    expect(screen.getByRole("button", { name: /Request camera/ })).toBeTruthy();
    expect(toast).not.toHaveBeenCalled();
  });

  it.each([
    ["stopped", false],
    ["declined by the user", true],
  ])("a session ended as %j is said on the card: %s", async (reason, said) => {
    const cam = cameraClient();
    const toast = vi.fn();
    renderWithStore(<CameraShown toast={toast} />);
    await waitFor(() => expect(cam.listening()).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    await waitFor(() => expect(cam.client.cameraStart).toHaveBeenCalled());
    await cam.frame("s1");
    await cam.end("other", "declined by the user");
    expect(screen.getByRole("img")).toBeTruthy();
    await cam.end("s1", reason);
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByRole("button", { name: /Request camera/ })).toBeTruthy();
    expect(toast).not.toHaveBeenCalled();
    expect(document.querySelector(".file-failure .failure-text")?.textContent ?? null).toBe(
      said ? "Galaxy declined “Camera”." : null,
    );
  });

  it("a refusal that comes before the reply still ends the wait", async () => {
    const reply = deferred<string>();
    const cam = cameraClient(() => reply.promise);
    const toast = vi.fn();
    renderWithStore(<CameraShown toast={toast} />);
    await waitFor(() => expect(cam.listening()).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    await cam.end("s9", "declined");
    await act(async () => reply.resolve("s9"));
    expect(screen.getByRole("button", { name: /Request camera/ })).toBeTruthy();
    expect(screen.getByText("Galaxy declined “Camera”.")).toBeTruthy();
  });

  it("a request stopped before its reply stops the session it got", async () => {
    const reply = deferred<string>();
    const cam = cameraClient(() => reply.promise);
    renderWithStore(<CameraShown toast={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await act(async () => reply.resolve("late"));
    await waitFor(() => expect(cam.cameraStop).toHaveBeenCalledWith("late"));
    expect(screen.getByRole("button", { name: /Request camera/ })).toBeTruthy();
  });

  it("a late reply to a stopped request does not disturb the next one", async () => {
    const replies = [deferred<string>(), deferred<string>()];
    let n = 0;
    const cam = cameraClient(() => replies[n++].promise);
    const toast = vi.fn();
    renderWithStore(<CameraShown toast={toast} />);
    await waitFor(() => expect(cam.listening()).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    await waitFor(() => expect(cam.client.cameraStart).toHaveBeenCalledTimes(2));
    await cam.end("new", "declined");
    await act(async () => replies[0].resolve("old"));
    await act(async () => replies[1].resolve("new"));
    expect(cam.cameraStop).toHaveBeenCalledWith("old");
    expect(screen.getByText("Galaxy declined “Camera”.")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Request camera/ })).toBeTruthy();
  });

  it("leaving the card stops the current session and drops the subscriptions", async () => {
    const cam = cameraClient();
    const view = renderWithStore(<CameraShown toast={vi.fn()} />);
    await waitFor(() => expect(cam.listening()).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    await waitFor(() => expect(cam.client.cameraStart).toHaveBeenCalled());
    await act(async () => {});
    view.unmount();
    await waitFor(() => expect(cam.cameraStop).toHaveBeenCalledWith("s1"));
    expect(cam.listening()).toBe(0);
  });

  it("through the shell: camera_start for the device, its frames, and camera_stop when the card goes", async () => {
    const shell = new FakeShell().answer("rpc:camera_start", () => "cam-7");
    resetClientsForTests({ node: createShellClient(shell) });
    // Only the card's own calls reach the shell: the store hears no other event.
    const view = renderWithStore(<CameraShown toast={vi.fn()} />, { connect: false });
    await waitFor(() => expect(shell.listening("camera-frame")).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    await waitFor(() => expect(shell.calls.some((c) => c.name === "rpc")).toBe(true));
    await act(async () => {});
    act(() => shell.emit("camera-frame", { session: "cam-7", seq: 1, width: 2, height: 2, jpeg: JPEG }));
    expect(screen.getByRole("img", { name: "Camera" })).toBeTruthy();
    view.unmount();
    await waitFor(() =>
      expect(shell.calls.map((c) => (c.args.req as { method?: string } | undefined)?.method)).toContain("camera_stop"),
    );
    expect(shell.listening("camera-frame") + shell.listening("session-ended")).toBe(0);
    const start = shell.calls.find((c) => (c.args.req as { method?: string }).method === "camera_start")!;
    expect((start.args.req as { params: unknown }).params).toEqual({ device: "PHONE-1" });
  });

  it("the webcam panel shows the address with the steps", async () => {
    const cam = cameraClient();
    renderWithStore(<CameraShown toast={vi.fn()} />);
    await waitFor(() => expect(cam.listening()).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: /Request camera/ }));
    await waitFor(() => expect(cam.client.cameraStart).toHaveBeenCalled());
    await act(async () => {});
    await cam.frame("s1");
    fireEvent.click(screen.getByRole("button", { name: /Use as webcam/ }));
    expect(await screen.findByText("http://127.0.0.1:47291/cam-demo.mjpg")).toBeTruthy();
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
    expect(screen.getByText(/only while you are viewing the camera/)).toBeTruthy();
  });
});

describe("document preview", () => {
  it.each([
    [
      "only an image, no type",
      { text: null, image_base64: PNG, image_mime: null },
      `data:image/png;base64,${PNG}`,
      false,
    ],
    [
      "a JPEG said to be one",
      { text: "", image_base64: JPEG, image_mime: "image/jpeg" },
      `data:image/jpeg;base64,${JPEG}`,
      false,
    ],
    [
      "a JPEG said to be a PNG",
      { text: null, image_base64: JPEG, image_mime: null },
      `data:image/jpeg;base64,${JPEG}`,
      false,
    ],
    [
      "text and image",
      { text: "첫 줄\n둘째 줄", image_base64: PNG, image_mime: "image/png" },
      `data:image/png;base64,${PNG}`,
      true,
    ],
    ["only text", { text: "첫 줄\n둘째 줄", image_base64: null, image_mime: null }, null, true],
  ])("%s", async (_name, content, src, hasText) => {
    const documentPreview = vi.fn(async () => content);
    useClient({ documentPreview });
    renderWithStore(<PreviewShown path="/home/me/보고서.hwpx" toast={vi.fn()} />);
    expect(screen.getByRole("dialog", { name: "보고서.hwpx" })).toBeTruthy();
    expect(screen.getByText("Opening document…")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Opening document…")).toBeNull());
    expect(screen.queryByRole("img", { name: "Document preview image" })?.getAttribute("src") ?? null).toBe(src);
    const text = screen.queryByRole("region", { name: "Document text excerpt" });
    expect(text?.textContent ?? null).toBe(hasText ? "첫 줄\n둘째 줄" : null);
    if (text) expect(text.tabIndex).toBe(0);
    expect(documentPreview).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["nothing", { text: null, image_base64: null, image_mime: null }],
    ["a script said to be a picture", { text: null, image_base64: SVG, image_mime: "image/svg+xml" }],
  ])("%s gives nothing to preview", async (_name, content) => {
    useClient({ documentPreview: async () => content });
    renderWithStore(<PreviewShown path="/a/b.docx" toast={vi.fn()} />);
    expect(await screen.findByText("Nothing to preview")).toBeTruthy();
    expect(screen.getByText("This document has no preview image or readable text.")).toBeTruthy();
    expect(screen.queryByRole("img")).toBeNull();
  });

  it("a failure shows inside the dialog; Show in folder reveals the path, its failure a toast", async () => {
    const toast = vi.fn();
    const revealPath = vi.fn(async () => {
      throw "reveal_path is not available in this build";
    });
    useClient({ documentPreview: async () => Promise.reject("unsupported format"), revealPath });
    renderWithStore(<PreviewShown path="/a/b.xlsx" toast={toast} />);
    expect(await screen.findByText("Cannot preview this file")).toBeTruthy();
    expect(screen.getByText("That did not work. Try again.")).toBeTruthy();
    expect(screen.getByText("unsupported format")).toBeTruthy();
    expect(toast).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith(
        "That did not work. Try again.",
        true,
        "reveal_path is not available in this build",
      ),
    );
    expect(revealPath).toHaveBeenCalledWith("/a/b.xlsx");
  });

  it.each([
    ["보고서.HWP", true],
    ["a.hwpx", true],
    ["x.Docx", true],
    ["notes.md", true],
    ["t.csv", true],
    ["archive.txt.zip", false],
    ["pdf", false],
    ["report.pdf", false],
    ["txt", false],
    ["a.", false],
  ])("%s previewable: %s", (name, ok) => expect(isPreviewable(name)).toBe(ok));
});

describe("photo backup", () => {
  it.each([
    [undefined, 0.08],
    [{ done: 0, total: 0 }, 0.08],
    [{ done: 3, total: 12 }, 0.25],
    [{ done: 15, total: 12 }, 1],
  ])("progress %j fills %s of the bar", (p, share) => expect(backupShare(p)).toBe(share));

  it("a running backup with total 0 says it is comparing at 8 %, then reports", async () => {
    const run = deferred<{ offered: number; saved: number; skipped: number; bytes: number; folder: string }>();
    const backup = vi.fn(() => run.promise);
    const onStart = vi.fn();
    useClient({ backup, pickFolder: async () => "C:\\Users\\me\\Pictures\\Trip" });
    const card = (progress?: { done: number; total: number }) => (
      <Held
        card={(files, bound) => (
          <BackupCard
            calls={bound}
            dev={dev()}
            info={{ backup_dir: "C:\\Backups", edge_supported: false }}
            progress={progress}
            report={files.backup}
            toast={vi.fn()}
            onStart={onStart}
          />
        )}
      />
    );
    const view = renderWithStore(card({ done: 0, total: 0 }));
    // A computer's page says where a backup starts: on that computer, not in a phone app.
    expect(
      screen.getByText("No backups from Work laptop yet. On Work laptop, choose a folder to back up to this PC."),
    ).toBeTruthy();
    expect(screen.getByTitle("C:\\Backups")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Choose a folder to back up/ }));
    expect(await screen.findByText("Checking which files are new…")).toBeTruthy();
    expect(screen.getByText("Trip")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("8");
    expect(onStart).toHaveBeenCalled();
    expect(backup).toHaveBeenCalledWith("LAPTO-1", "C:\\Users\\me\\Pictures\\Trip");
    view.rerender(card({ done: 3, total: 12 }));
    expect(screen.getByText("3 / 12")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    await act(async () => run.resolve({ offered: 12, saved: 9, skipped: 3, bytes: 3_145_728, folder: "" }));
    expect(screen.getByText("Backed up 9 new files (3.0 MB) · 3 already there")).toBeTruthy();
  });

  it("shows the last received backup with its folder; the outgoing button waits for a connection", () => {
    useClient();
    inEnglish(
      <BackupCard
        calls={calls}
        dev={dev("laptop", "DISCONNECTED")}
        info={null}
        toast={vi.fn()}
        seen={{ saved: 42, skipped: 318, bytes: 187_000_000, folder: "D:\\Backup\\Laptop", at: Date.now() / 1000 - 30 }}
      />,
    );
    expect(screen.getByText("42 new")).toBeTruthy();
    expect(screen.getByText("318 already there")).toBeTruthy();
    expect(screen.getByText("178 MB · just now")).toBeTruthy();
    expect(screen.getByTitle("D:\\Backup\\Laptop")).toBeTruthy();
    expect((screen.getByRole("button", { name: /Choose a folder/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("folder lists", () => {
  it.each([
    ["C:\\Users\\me\\Photos", ["Photos", "Photos 2"], "Photos 3"],
    ["C:\\Users\\me\\Photos", ["Photos", "Photos 3"], "Photos 2"],
    ["/home/me/Work/", [], "Work"],
    ["D:\\", [], "D:"],
    ["D:\\", ["D:"], "D: 2"],
    ["/", [], "Folder"],
    ["", ["Folder"], "Folder 2"],
  ])("%j beside %j is named %j", (path, taken, name) => expect(freeName(folderName(path), taken)).toBe(name));
});

describe("folder sync card", () => {
  it("with no folders offers the sync page", async () => {
    useClient({ syncFolders: async () => [] });
    const onSettings = vi.fn();
    renderWithStore(<SyncCardShown dev={dev()} toast={vi.fn()} onSettings={onSettings} />);
    fireEvent.click(await screen.findByRole("button", { name: "Set up sync folders" }));
    expect(onSettings).toHaveBeenCalled();
  });

  it("syncs one folder at a time and reports counts, deletions and conflicts", async () => {
    const run = deferred<{
      folder: string;
      sent: number;
      received: number;
      deleted: number;
      conflicts: string[];
      bytes: number;
    }>();
    const syncNow = vi.fn(() => run.promise);
    useClient({
      syncFolders: async () => [
        { name: "Work", path: "/w" },
        { name: "Music", path: "/m" },
      ],
      syncNow,
    });
    renderWithStore(<SyncCardShown dev={dev()} toast={vi.fn()} onSettings={vi.fn()} />);
    await screen.findByText("Work");
    const buttons = () => screen.getAllByRole("button", { name: /Sync now/ }) as HTMLButtonElement[];
    fireEvent.click(buttons()[0]);
    await waitFor(() => expect(buttons().every((b) => b.disabled)).toBe(true));
    expect(syncNow).toHaveBeenCalledWith("LAPTO-1", "Work");
    await act(async () =>
      run.resolve({ folder: "Work", sent: 3, received: 1, deleted: 2, conflicts: ["a.docx", "b.xlsx"], bytes: 2048 }),
    );
    expect(screen.getByText("↑ 3")).toBeTruthy();
    expect(screen.getByText("↓ 1")).toBeTruthy();
    expect(screen.getByText("2 deleted")).toBeTruthy();
    expect(screen.getByText("2 conflicts").getAttribute("title")).toBe("a.docx\nb.xlsx");
    expect(buttons().every((b) => !b.disabled)).toBe(true);
  });

  it("is off while the device is not connected", async () => {
    useClient();
    renderWithStore(<SyncCardShown dev={dev("phone", "RECONNECTING")} toast={vi.fn()} onSettings={vi.fn()} />);
    expect(((await screen.findByRole("button", { name: /Sync now/ })) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("certificate move", () => {
  const day = 86400;
  const now = Date.now() / 1000;
  const cert = (id: string, not_after: number | null): LocalCert =>
    ({ id, ca: "yessign", folder: `NPKI/${id}`, subject: `홍길동 ${id}`, not_after }) as LocalCert;

  it.each([
    [[cert("a", now - day), cert("b", now + day)], null, "b"],
    [[cert("a", null), cert("b", now + day)], null, "a"],
    [[cert("a", now - day), cert("b", now - 2 * day)], null, null],
    [[cert("a", now + day), cert("b", now - day)], "b", "b"],
    [[cert("a", now + day)], "gone", "a"],
  ])("%# chooses %s before, %s after", (certs, before, chosen) => expect(chooseCert(certs, before, now)).toBe(chosen));

  it.each([
    [Date.UTC(2027, 2, 1) / 1000, "2027-03-01"],
    [Date.UTC(2026, 11, 31, 23, 59) / 1000, "2026-12-31"],
    [0, ""],
    [null, ""],
  ])("%s is shown as %j", (secs, shown) => expect(certDate(secs)).toBe(shown));

  it("all expired: none is chosen and Send stays off until one is picked; the reply is shown", async () => {
    const sendCert = vi.fn(async () => ({ path: "p", replaced: "old", already: false }));
    useClient({ localCerts: async () => [cert("a", now - day), cert("b", now - 3 * day)], sendCert });
    renderWithStore(
      <Held
        card={(files, bound) => (
          <CertMoveCard calls={bound} dev={dev()} certs={files.certs} result={files.sent} toast={vi.fn()} />
        )}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Find certificates/ }));
    const group = await screen.findByRole("radiogroup");
    expect(within(group).getAllByText("expired")).toHaveLength(2);
    expect(
      within(group)
        .getAllByRole("radio")
        .some((r) => (r as HTMLInputElement).checked),
    ).toBe(false);
    const send = screen.getByRole("button", { name: /Send to Work laptop/ }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(within(group).getAllByRole("radio")[1]);
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    const dialog = await screen.findByRole("alertdialog", { name: "Send this certificate to Work laptop?" });
    expect(within(dialog).getByText(`yessign ~${certDate(now - 3 * day)}`)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Send" }));
    expect(await screen.findByText("Replaced the older certificate on Work laptop")).toBeTruthy();
    expect(sendCert).toHaveBeenCalledWith("LAPTO-1", "b");
  });

  it.each([
    [{ path: "p", replaced: null, already: true }, "Work laptop already has this certificate"],
    [{ path: "p", replaced: null, already: false }, "Certificate installed on Work laptop"],
  ])("reply %j reads %j; meanwhile the button waits for approval", async (reply, text) => {
    const sending = deferred<typeof reply>();
    useClient({ localCerts: async () => [cert("a", now + day)], sendCert: () => sending.promise });
    renderWithStore(
      <Held
        card={(files, bound) => (
          <CertMoveCard calls={bound} dev={dev()} certs={files.certs} result={files.sent} toast={vi.fn()} />
        )}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Find certificates/ }));
    expect(await screen.findByText(/valid until/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Send to Work laptop/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Send" }));
    expect(await screen.findByText("Waiting for approval on Work laptop…")).toBeTruthy();
    await act(async () => sending.resolve(reply));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("an empty search says so; declining the question sends nothing", async () => {
    const sendCert = vi.fn();
    let found: LocalCert[] = [];
    useClient({ localCerts: async () => found, sendCert });
    renderWithStore(
      <Held
        card={(files, bound) => (
          <CertMoveCard calls={bound} dev={dev()} certs={files.certs} result={files.sent} toast={vi.fn()} />
        )}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Find certificates/ }));
    expect(await screen.findByText("No certificates found")).toBeTruthy();
    found = [cert("a", now + day)];
    // The search's list shows before its button is free again (while busy
    // the button is named by its spinner).
    const findAgain = await waitFor(() => {
      const button = screen.getByRole("button", { name: /Find certificates/ }) as HTMLButtonElement;
      expect(button.disabled).toBe(false);
      return button;
    });
    fireEvent.click(findAgain);
    fireEvent.click(await screen.findByRole("button", { name: /Send to Work laptop/ }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(sendCert).not.toHaveBeenCalled();
  });
});
