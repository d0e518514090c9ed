import type { Client, Handler, Unsubscribe } from "../client/api";
import type * as T from "../types";
import * as D from "./demo-data";

const wait = <R>(ms: number, value?: R) => new Promise<R>((resolve) => setTimeout(() => resolve(value as R), ms));

function listeners<P>() {
  const set = new Set<Handler<P>>();
  return {
    add(handler: Handler<P>): Promise<Unsubscribe> {
      set.add(handler);
      return Promise.resolve(() => void set.delete(handler));
    },
    push(payload: P) {
      for (const handler of [...set]) handler(payload);
    },
  };
}

const randomHex = (digits: number) =>
  Array.from({ length: digits }, () => Math.floor(Math.random() * 16).toString(16)).join("");
const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? "";
const copy = <V>(value: V): V => JSON.parse(JSON.stringify(value)) as V;

const nothingHappens = () => Promise.resolve(undefined);
const silent = (): Promise<Unsubscribe> => Promise.resolve(() => {});
const CAMERA_NEEDS_DESKTOP = "Camera preview needs the desktop app";

export interface DemoWorld {
  client: Client;
  // The preview's history client adds a record for each finished send.
  onNodeEvent: (handler: Handler<T.NodeEvent>) => Promise<Unsubscribe>;
  // Plays a drag of files over the window as the shell would report it.
  dragDrop: (event: T.DragDropEvent) => void;
  // Plays a node event as the shell would deliver it, to every subscriber.
  nodeEvent: (event: T.NodeEvent) => void;
}

// A fresh demo world; the page keeps one (`demoClient`), tests make their own.
export function createDemo(fresh = new URLSearchParams(globalThis.location?.search ?? "").has("fresh")): DemoWorld {
  const now = D.nowSecs();
  const state = D.demoState(now, fresh);
  let drop = D.demoDrop(now);
  let snippets = D.demoSnippets(Date.now());
  let syncFolders: T.SharedFolder[] = [{ name: "Work", path: "C:\\Users\\me\\Documents\\Work" }];
  const sharedFolders: T.SharedFolder[] = [{ name: "Documents", path: "C:\\Users\\me\\Documents" }];
  let presence: T.PresenceLock | null = null;
  let team: T.Enrollment | null = null;
  let audit = true;
  const auditEntries = D.demoAudit(Date.now());
  let edge: T.EdgeStatus = {
    supported: true,
    starting: false,
    active: false,
    remote: false,
    device: null,
    side: null,
    error: null,
  };
  const aiSettings = D.demoAiSettings();
  const aiRunning = new Map<string, ReturnType<typeof setInterval>>();

  const events = listeners<T.NodeEvent>();
  const pairingRequests = listeners<T.PairingRequest>();
  const consentRequests = listeners<T.ConsentRequest>();
  const edgeStates = listeners<T.EdgeStatus>();
  const aiDeltas = listeners<T.AiDelta>();
  const aiDones = listeners<T.AiDone>();
  const dragDrops = listeners<T.DragDropEvent>();
  let startupScheduled = false;

  const pixel: T.DeviceInfo = {
    device_id: "PIXL1-00000-PIXEL-10000-DEMO0-0",
    device_type: "phone",
    platform: "android",
    device_name: "Pixel 10",
    public_key: "",
    created_at: now,
  };

  const device = (id: string) => state.devices.find((d) => d.info.device_id === id);

  // What other devices do to this PC, for a preview of its prompts:
  // ?simulate=online,consent,live,find,edge (any of them).
  const simulate = new Set((new URLSearchParams(globalThis.location?.search ?? "").get("simulate") ?? "").split(","));
  const laptop = device(D.LAPTOP);
  if (simulate.has("online") && laptop) Object.assign(laptop, { state: "CONNECTED", transport: "tcp" });
  const othersAct = () => {
    const phone = device(D.PHONE);
    if (simulate.has("consent") && phone) {
      consentRequests.push({
        id: 1,
        peer: copy(phone.info),
        capability: "print",
        detail: "quarterly-report.pdf · 12 pages",
      });
    }
    if (simulate.has("live")) {
      events.push({ event: "camera_active", from: D.PHONE, active: true });
      events.push({ event: "remote_input_active", from: D.LAPTOP, active: true });
    }
    if (simulate.has("edge")) setEdge({ active: true, device: D.LAPTOP, side: "right", error: null });
    if (simulate.has("find")) {
      events.push({
        event: "find_requested",
        from: D.PHONE,
        ring: true,
        locate: true,
        message: "Where did I leave you?",
      });
    }
  };
  const setEdge = (next: Partial<T.EdgeStatus>) => {
    edge = { ...edge, ...next };
    edgeStates.push(copy(edge));
  };

  // A send runs as the node's does: its call ends with the transfer, and it
  // answers to the caller's id and to its own.
  const sending = new Map<
    string,
    { peer: string; timer: ReturnType<typeof setInterval>; own: string; end: (error: string | null) => void }
  >();
  const simulateTransfer = (peer: string, paths: string[], caller?: string) =>
    new Promise<void>((resolve, reject) => {
      const transfer_id = randomHex(16);
      const total = 50_331_648;
      let done = 0;
      const end = (error: string | null) => {
        clearInterval(timer);
        sending.delete(transfer_id);
        if (caller) sending.delete(caller);
        if (error === null) resolve();
        else reject(error);
      };
      const timer = setInterval(() => {
        done = Math.min(total, done + 3_500_000);
        events.push({
          event: "transfer_progress",
          transfer_id,
          direction: "send",
          peer,
          current_file: paths.length ? baseName(paths[0]) : "file",
          files_done: done === total ? paths.length : 0,
          files_total: paths.length,
          bytes_done: done,
          bytes_total: total,
          resumed_from: 0,
          bytes_per_sec: 38_000_000,
        });
        if (done === total) {
          events.push({
            event: "transfer_done",
            peer,
            incoming: false,
            report: {
              transfer_id,
              files: paths.length,
              bytes: total,
              resumed_bytes: 0,
              elapsed_ms: 1300,
              saved_paths: [],
            },
          });
          end(null);
        }
      }, 90);
      const running = { peer, timer, own: transfer_id, end };
      sending.set(transfer_id, running);
      if (caller) sending.set(caller, running);
    });
  const cancelTransfer = (id: string) => {
    const running = sending.get(id);
    if (!running) return false;
    events.push({
      event: "transfer_failed",
      peer: running.peer,
      incoming: false,
      error: "cancelled",
      transfer_id: running.own,
    });
    running.end("cancelled");
    return true;
  };

  const simulateShare = (id: string) => {
    const total = 180 * 1_048_576;
    let sent = 0;
    setTimeout(() => {
      const timer = setInterval(() => {
        sent = Math.min(total, sent + 9_000_000);
        events.push({ event: "share_progress", id, sent, total });
        if (sent === total) {
          clearInterval(timer);
          events.push({ event: "share_finished", id, ok: true, bytes: total });
        }
      }, 120);
    }, 5000);
  };

  const startupEvents = () => {
    const t = D.nowSecs();
    const note = (
      key: string,
      app: string,
      title: string,
      body: string,
      category: string | null,
      ago: number,
      can_reply: boolean,
    ): T.NodeEvent => ({
      event: "notification_received",
      from: D.PHONE,
      notification: { app, app_id: `demo.${key}`, title, body, category, key, posted_at: t - ago, can_reply },
    });
    events.push(note("demo-1", "Messenger", "지수", "오늘 저녁 7시에 볼까요?", "msg", 120, true));
    events.push(note("demo-2", "Messages", "1588-0000", "[택배] 오늘 14~16시 도착 예정입니다.", null, 60, false));
    events.push(note("demo-call", "Phone", "엄마", "수신 전화", "call", 5, false));
    events.push({
      event: "transfer_done",
      peer: D.PHONE,
      incoming: true,
      report: {
        transfer_id: "demo-rx",
        files: 1,
        bytes: 48_128,
        resumed_bytes: 0,
        elapsed_ms: 300,
        saved_paths: [`${D.DOWNLOADS}\\meeting-notes.docx`],
      },
    });
    events.push({
      event: "backup_received",
      from: D.PHONE,
      saved: 42,
      skipped: 318,
      bytes: 187_000_000,
      folder: `${D.BACKUP_DIR}\\Galaxy S26 (GLXY1-)`,
    });
  };

  const policyOf = (): T.Policy =>
    team
      ? {
          organization: team.organization,
          disabled_capabilities: ["camera", "remote_input"],
          max_file_bytes: 2_147_483_648,
          blocked_extensions: ["exe", "bat"],
          allowed_extensions: [],
          clipboard_block: ["kr_rrn", "card"],
          lan_only: true,
          audit_required: true,
          allowed_fingerprints: [],
        }
      : {
          organization: null,
          disabled_capabilities: [],
          max_file_bytes: null,
          blocked_extensions: [],
          allowed_extensions: [],
          clipboard_block: [],
          lan_only: false,
          audit_required: false,
          allowed_fingerprints: [],
        };

  const client: Client = {
    getState: async () => copy(state),
    createPairingOffer: async () => {
      setTimeout(() => pairingRequests.push({ id: 1, sas: "482 915", peer: pixel }), 6000);
      return { uri: "vhb://pair?d=DEMO", expires_at: D.nowSecs() + 120, code: "482 913", svg: D.demoQrSvg() };
    },
    pairWith: () => wait(800),
    respondPairing: async (_id, accept) => {
      if (accept) events.push({ event: "paired", sas: "482 915", device: pixel });
    },
    sendFiles: (device, paths, transferId) => simulateTransfer(device, paths, transferId),
    dropFiles: async (device, paths) => simulateTransfer(device, paths),
    cancelSend: async () => false,
    cancelTransfer: async (id) => cancelTransfer(id),
    createShareLink: async (path, minutes) => {
      await wait(400);
      const id = randomHex(16);
      simulateShare(id);
      return {
        id,
        url: `https://share.vhb.invalid/r/#2.${id}${id}.demo-${path.length}`,
        expires_at: D.nowSecs() + (minutes ?? 1440) * 60,
      };
    },
    cancelShareLink: async (id) => {
      events.push({ event: "share_finished", id, ok: false, error: "cancelled", bytes: 0 });
      return true;
    },
    sendClipboard: () => wait(300),
    sendUrl: () => wait(300),
    sendContinue: () => wait(300),
    dropText: () => wait(300),
    myDrop: async () => copy(drop),
    removeDropItem: async (id) => {
      drop = drop.filter((item) => item.id !== id);
      return null;
    },
    openPath: async () => null,
    setGrant: async (id, cap, grant) => {
      const d = device(id);
      if (d) d.grants[cap] = grant;
      return null;
    },
    rename: async (id, name) => {
      const d = device(id);
      if (d) d.display_name = name;
      return null;
    },
    setBlocked: async (id, blocked) => {
      const d = device(id);
      if (d) {
        d.blocked = blocked;
        d.state = blocked ? "BLOCKED" : "DISCONNECTED";
        if (blocked) d.transport = null;
      }
      return null;
    },
    revoke: async (id) => {
      state.devices = state.devices.filter((d) => d.info.device_id !== id);
      return null;
    },
    renameSelf: async (name) => {
      state.me.device_name = name;
      return null;
    },
    listPrinters: async () => {
      const options: T.PrintOptions = {
        printer: "Office",
        copies: 1,
        color: "auto",
        duplex: "long_edge",
        pages: null,
        paper: "a4",
        orientation: null,
        pages_per_sheet: 1,
        fit: true,
      };
      return {
        available: true,
        printers: [
          {
            name: "Office",
            description: "Office printer",
            location: "2F",
            is_default: true,
            online: true,
            color: false,
            duplex: true,
            papers: ["a4"],
          },
          {
            name: "Photo",
            description: "Photo printer",
            location: null,
            is_default: false,
            online: true,
            color: true,
            duplex: false,
            papers: ["a4"],
          },
        ],
        recommendation: { printer: "Office", options, reasons: ["default_printer", "duplex_saves_paper"] },
      };
    },
    printFile: async (_d, _p, options) => {
      await wait(500);
      return {
        ok: true,
        job: "demo-1",
        printer: options.printer ?? "Office",
        message: "demo",
        applied: [],
        ignored: [],
      };
    },
    respondConsent: nothingHappens,
    disconnect: nothingHappens,
    sharedFolders: async () => copy(sharedFolders),
    setSharedFolders: async (folders) => copy(folders),
    browse: async (_d, path) =>
      path.length === 0
        ? [
            { name: "Camera", dir: true, size: 0, modified: null },
            { name: "Download", dir: true, size: 0, modified: null },
          ]
        : [
            { name: "IMG_2026.jpg", dir: false, size: 2_411_520, modified: D.nowSecs() - 86400 },
            { name: "receipt.pdf", dir: false, size: 181_004, modified: D.nowSecs() - 3 * 86400 },
          ],
    fetchShared: async (_d, path) => `Downloads/${path[path.length - 1] ?? ""}`,
    // A browser has no camera session to show: only the desktop app does.
    cameraStart: () => Promise.reject(CAMERA_NEEDS_DESKTOP),
    cameraStop: nothingHappens,
    cameraWebcamUrl: async () => "http://127.0.0.1:47291/cam-demo.mjpg",
    localCerts: async () => [
      {
        id: "c1",
        ca: "yessign",
        folder: "NPKI/yessign/USER/cn=김민준()0012345",
        subject: "김민준()0012345",
        not_after: Math.floor(Date.UTC(2027, 2, 1) / 1000),
      },
      {
        id: "c2",
        ca: "signGATE",
        folder: "NPKI/signGATE/USER/cn=김민준()0098765",
        subject: "김민준()0098765",
        not_after: D.nowSecs() - 12 * 86400,
      },
    ],
    sendCert: async () => {
      await wait(1200);
      return { path: "NPKI/yessign/USER/cn=김민준()0012345", replaced: null, already: false };
    },
    backup: async (peer) => {
      // A moment of comparing (no total yet), then the new files one by one.
      events.push({ event: "backup_progress", peer, done: 0, total: 0 });
      await wait(600);
      for (let done = 0; done <= 42; done += 6) {
        events.push({ event: "backup_progress", peer, done, total: 42 });
        await wait(130);
      }
      return { offered: 360, saved: 42, skipped: 318, bytes: 187_000_000, folder: "" };
    },
    findDevice: async (_d, { ring, locate }) => {
      await wait(1200);
      return {
        rang: ring,
        location: locate ? { lat: 37.566535, lon: 126.977969, accuracy_m: 18, at: D.nowSecs() - 40 } : null,
        note: null,
      };
    },
    syncFolders: async () => copy(syncFolders),
    setSyncFolders: async (folders) => {
      syncFolders = copy(folders);
      return copy(syncFolders);
    },
    syncNow: async (_d, folder) => {
      await wait(1400);
      return { folder, sent: 3, received: 1, deleted: 0, conflicts: ["report.docx"], bytes: 2_400_000 };
    },
    search: async (query) => {
      await wait(500);
      return D.demoSearchResults(query);
    },
    snippets: async () => copy(snippets),
    saveSnippet: async (id, title, text) => {
      const saved = { id: id ?? `s${Date.now()}`, title, text, updated: Date.now(), deleted: false };
      snippets = [saved, ...snippets.filter((s) => s.id !== saved.id)];
      return copy(saved);
    },
    deleteSnippet: async (id) => {
      snippets = snippets.filter((s) => s.id !== id);
      return true;
    },
    syncSnippets: () => wait(600, 1),
    clipboardHistory: async () => (state.clipboard_history ? D.demoClipboard(now) : []),
    setClipboardHistory: async (enabled) => (state.clipboard_history = enabled),
    replyNotification: () => wait(500),
    dismissNotification: () => wait(200, true),
    documentPreview: async (path) => {
      await wait(400);
      return { text: `${baseName(path)}\n\n“천 리 길도 한 걸음부터.”`, image_base64: null, image_mime: null };
    },
    lockDevice: () => wait(500, { locked: true, note: null }),
    presenceLock: async () => copy(presence),
    setPresenceLock: async (device, grace) => {
      presence = device === null ? null : { device, grace_secs: grace ?? 60 };
      return copy(presence);
    },
    joinWifi: async (params) => {
      await wait(1500);
      return "ssid" in params && params.ssid ? params.ssid : "DIRECT-Galaxy-S26";
    },
    policy: async () => ({ policy: policyOf(), errors: [], team: copy(team), audit_enabled: audit }),
    teamEnroll: async (organization, admin_key) => {
      team = { organization, admin_key, enrolled_at: D.nowSecs() };
      return copy(team);
    },
    teamApply: async (signed) => signed.policy,
    teamLeave: async () => {
      team = null;
    },
    auditRecent: async (limit) => auditEntries.slice(0, limit),
    auditVerify: async () => ({ entries: 120, files: 2, broken: null }),
    setAudit: async (enabled) => (audit = enabled),
    // The preview opens the quick-send dialog with "?send", as a start with
    // files handed over would.
    takePendingSend: async () =>
      new URLSearchParams(globalThis.location?.search ?? "").has("send")
        ? { paths: [`${D.DOCUMENTS}\\slides-final.pptx`, `${D.DOCUMENTS}\\Work\\budget-2027.xlsx`], clipboard: false }
        : null,
    desktopInfo: async () => ({ backup_dir: D.BACKUP_DIR, edge_supported: true }),
    networkHint: async () => ({ public_network: false, firewall_blocked: false }),
    openNetworkSettings: nothingHappens,
    revealPath: nothingHappens,
    edgeStatus: async () => copy(edge),
    edgeStart: async (device, side) => {
      setEdge({ starting: true, device, side, error: null });
      await wait(1500);
      setEdge({ starting: false, active: true });
      return copy(edge);
    },
    edgeStop: async () => {
      setEdge({ active: false, remote: false, starting: false, device: null, side: null });
      return copy(edge);
    },
    aiCatalog: async () => D.demoCatalog(aiSettings),
    aiConfigure: async (provider, { key, model, base }) => {
      const entry = aiSettings.get(provider) ?? { has_key: false, model: null, base: null };
      if (typeof key === "string" && key !== "") entry.has_key = true;
      if (typeof model === "string") entry.model = model === "" ? null : model;
      if (typeof base === "string") entry.base = base === "" ? null : base;
      aiSettings.set(provider, entry);
      return undefined;
    },
    aiModels: (provider) => wait(500, [`${provider}-large`, `${provider}-small`, "demo-model"]),
    aiChat: async (id, provider, messages) => {
      const last = messages[messages.length - 1]?.content ?? "";
      const line = last.split("\n")[0].slice(0, 60);
      // The preview answers in Korean on a Korean page, else in English.
      const korean = globalThis.document?.documentElement.lang === "ko";
      const words = (
        korean
          ? `데모 답변입니다. ${provider} 대신 브라우저 미리보기가 “${line}”에 답합니다. 실제 답변은 데스크톱 앱에서 받을 수 있습니다.`
          : `A demo answer: the browser preview replies to “${line}” in place of ${provider}. Real answers come in the desktop app.`
      ).split(" ");
      let i = 0;
      const timer = setInterval(() => {
        if (i < words.length) {
          aiDeltas.push({ id, text: (i === 0 ? "" : " ") + words[i] });
          i++;
          return;
        }
        clearInterval(timer);
        aiRunning.delete(id);
        aiDones.push({ id, error: null, stop: null });
      }, 70);
      aiRunning.set(id, timer);
      return undefined;
    },
    aiCancel: async (id) => {
      const timer = aiRunning.get(id);
      if (timer === undefined) return false;
      clearInterval(timer);
      aiRunning.delete(id);
      aiDones.push({ id, error: null, stop: "cancelled" });
      return true;
    },
    aiOpenWeb: nothingHappens,
    aiOpenBrowser: nothingHappens,
    pickFiles: async () => ["C:\\Users\\me\\Videos\\trip-2026.mp4"],
    pickFolder: async () => "C:\\Users\\me\\Pictures\\Camera",

    onEvent: (handler) => {
      if (!startupScheduled) {
        startupScheduled = true;
        setTimeout(startupEvents, 1500);
        setTimeout(othersAct, 2000);
      }
      return events.add(handler);
    },
    onPairingRequest: (handler) => pairingRequests.add(handler),
    onPairingResolved: silent,
    onConsentRequest: (handler) => consentRequests.add(handler),
    onConsentResolved: silent,
    onCameraFrame: silent,
    onSessionEnded: silent,
    onBackendChanged: silent,
    onSendRequest: silent,
    onEdgeState: (handler) => edgeStates.add(handler),
    onAiDelta: (handler) => aiDeltas.add(handler),
    onAiDone: (handler) => aiDones.add(handler),
    onDragDrop: (handler) => dragDrops.add(handler),
  };
  return {
    client,
    onNodeEvent: (handler) => events.add(handler),
    dragDrop: (event) => dragDrops.push(copy(event)),
    nodeEvent: (event) => events.push(copy(event)),
  };
}

let world: DemoWorld | null = null;

// The preview's world. A page script can play a shell file drag through it
// with a "vhb-demo-drag-drop" window event carrying the drag as its detail,
// and a node event with a "vhb-demo-node-event" one carrying the event.
export function demoWorld(): DemoWorld {
  if (!world) {
    const created = createDemo();
    world = created;
    const play = <P>(name: string, to: (payload: P) => void) =>
      globalThis.addEventListener?.(name, (e) => {
        const detail = (e as CustomEvent<unknown>).detail;
        if (world === created && detail && typeof detail === "object") to(detail as P);
      });
    play("vhb-demo-drag-drop", created.dragDrop);
    play("vhb-demo-node-event", created.nodeEvent);
  }
  return world;
}

export function demoClient(): Client {
  return demoWorld().client;
}

export function resetDemoForTests(): void {
  world = null;
}
