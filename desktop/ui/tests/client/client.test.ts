import { describe, expect, it, vi } from "vitest";
import requestLines from "../../fixtures/requests.jsonl?raw";
import { errorText, type Client } from "../../src/client";
import { createShellClient } from "../../src/client/shell";
import { createShellPrefsClient, syncShellLanguage, type ShellClient } from "../../src/client/shell-prefs";
import { FakeShell } from "../support/fake-shell";

const OPTIONS = {
  printer: "Office",
  copies: 2,
  color: "mono",
  duplex: "long_edge",
  pages: "1-3",
  paper: "a4",
  orientation: null,
  pages_per_sheet: 1,
  fit: true,
};
const POLICY = {
  organization: "Org",
  disabled_capabilities: [],
  max_file_bytes: null,
  blocked_extensions: [],
  allowed_extensions: [],
  clipboard_block: [],
  lan_only: false,
  audit_required: false,
  allowed_fingerprints: [],
};
const SIGNED = { organization: "Org", policy: POLICY, issued_at: 1_800_000_000, admin_key: "QUJD", signature: "U0lH" };
const DEV = "GLXY1-23456";

// Every operation of both clients, called once with the arguments named.
const CALLS: [string, unknown[]][] = [
  ["getState", []],
  ["createPairingOffer", []],
  ["pairWith", ["vhb://pair?d=AAAA"]],
  ["respondPairing", [3, true]],
  ["sendFiles", [DEV, ["/home/me/a.txt", "/home/me/dir"]]],
  ["cancelTransfer", ["tr-7"]],
  ["createShareLink", ["/home/me/a.txt", 60]],
  ["cancelShareLink", ["ab12"]],
  ["sendClipboard", [DEV, null]],
  ["sendUrl", [DEV, "https://example.org/"]],
  ["sendContinue", [DEV, { url: "https://example.org/" }]],
  ["dropText", [DEV, "note"]],
  ["dropFiles", [DEV, ["/home/me/a.txt"]]],
  ["myDrop", []],
  ["removeDropItem", ["d1"]],
  ["openPath", ["https://example.org/"]],
  ["setGrant", [DEV, "camera", "ask"]],
  ["rename", [DEV, "Phone"]],
  ["setBlocked", [DEV, true]],
  ["revoke", [DEV]],
  ["renameSelf", ["Desk"]],
  ["listPrinters", [DEV, null]],
  ["printFile", [DEV, "/home/me/a.pdf", OPTIONS]],
  ["respondConsent", [4, false]],
  ["disconnect", [DEV]],
  ["sharedFolders", []],
  ["setSharedFolders", [[{ name: "Docs", path: "/home/me/Docs" }]]],
  ["browse", [DEV, []]],
  ["fetchShared", [DEV, ["Camera", "IMG_1.jpg"]]],
  ["cameraStart", [DEV]],
  ["cameraStop", ["cam-1"]],
  ["cameraWebcamUrl", ["cam-1"]],
  ["localCerts", []],
  ["sendCert", [DEV, "c1"]],
  ["backup", [DEV, "/home/me/Pictures"]],
  ["findDevice", [DEV, { ring: true, locate: false, message: null }]],
  ["syncFolders", []],
  ["setSyncFolders", [[{ name: "Work", path: "/home/me/Work" }]]],
  ["syncNow", [DEV, "Work"]],
  ["search", ["report"]],
  ["snippets", []],
  ["saveSnippet", [null, "Title", "Text"]],
  ["deleteSnippet", ["s1"]],
  ["syncSnippets", [DEV]],
  ["clipboardHistory", []],
  ["setClipboardHistory", [true]],
  ["replyNotification", [DEV, "k1", "On my way"]],
  ["dismissNotification", [DEV, "k1"]],
  ["documentPreview", ["/home/me/a.pdf"]],
  ["lockDevice", [DEV]],
  ["presenceLock", []],
  ["setPresenceLock", [DEV, null]],
  ["joinWifi", [{ ssid: "Home", password: "secret12" }]],
  ["policy", []],
  ["teamEnroll", ["Org", "QUJD"]],
  ["teamApply", [SIGNED]],
  ["teamLeave", []],
  ["auditRecent", [100]],
  ["auditVerify", []],
  ["setAudit", [false]],
  ["takePendingSend", []],
  ["desktopInfo", []],
  ["networkHint", []],
  ["openNetworkSettings", [true]],
  ["revealPath", ["/home/me/Downloads"]],
  ["edgeStatus", []],
  ["edgeStart", [DEV, "left"]],
  ["edgeStop", []],
  ["aiCatalog", []],
  ["aiConfigure", ["openai", { model: "m1" }]],
  ["aiModels", ["openai"]],
  ["aiChat", ["c1", "openai", [{ role: "user", content: "hi" }], null]],
  ["aiCancel", ["c1"]],
  ["aiOpenWeb", ["chatgpt"]],
  ["aiOpenBrowser", ["https://example.org/"]],
  ["history", []],
  ["historyStatus", []],
  ["setHistoryEnabled", [false]],
  ["removeHistory", [["h1", "h2"]]],
  ["clearHistory", []],
  ["openFile", ["/home/me/a.pdf"]],
  ["revealFile", ["/home/me/a.pdf"]],
  ["shellPrefs", []],
  [
    "setShellPrefs",
    [
      {
        lang: "ko",
        shortcut: "CommandOrControl+Shift+B",
        shortcut_enabled: true,
        shortcut_target: null,
        notify_received: true,
        notify_sent: true,
        notify_failed: true,
        notify_clipboard: true,
      },
    ],
  ],
  ["testNotification", []],
];

interface Expected {
  op: string;
  name: string;
  args: Record<string, unknown>;
}
const EXPECTED: Expected[] = requestLines
  .split("\n")
  .filter((l) => l.trim() !== "")
  .map((l) => JSON.parse(l));

function clients() {
  const shell = new FakeShell();
  window.vhbShell = shell;
  const main = createShellClient(shell);
  const prefs = createShellPrefsClient();
  delete window.vhbShell;
  return { shell, main, prefs };
}

describe("the shell client's requests", () => {
  it("each operation sends exactly its envelope", async () => {
    vi.spyOn(crypto, "randomUUID").mockReturnValue("00000000-0000-4000-8000-000000000001");
    const { shell, main, prefs } = clients();
    const sent: Expected[] = [];
    for (const [op, args] of CALLS) {
      const target = (op in main ? main : prefs) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
      shell.calls = [];
      await target[op](...args);
      expect(shell.calls).toHaveLength(1);
      sent.push({ op, ...shell.calls[0] });
    }
    expect(sent).toEqual(EXPECTED);
  });

  it("the fixture names every operation of the main client", () => {
    const { main } = clients();
    const covered = new Set(EXPECTED.map((e) => e.op));
    const local = ["cancelSend", "pickFiles", "pickFolder"];
    const missing = Object.keys(main).filter((op) => !op.startsWith("on") && !local.includes(op) && !covered.has(op));
    expect(missing).toEqual([]);
  });

  it("parameterless methods send no params key", () => {
    for (const e of EXPECTED.filter((x) => x.name === "rpc")) {
      const req = e.args.req as Record<string, unknown>;
      if ("params" in req) expect(req.params).not.toBeNull();
    }
    expect(EXPECTED.find((e) => e.op === "getState")!.args).toEqual({ req: { method: "get_state" } });
  });
});

describe("sends and their cancelling", () => {
  it("cancelling without a send sends nothing and answers false", async () => {
    const { shell, main } = clients();
    expect(await main.cancelSend("X")).toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it("after two sends to one device the first ending leaves the second's id to cancel", async () => {
    const ids = ["id-1", "id-2"];
    vi.spyOn(crypto, "randomUUID").mockImplementation(
      () => ids.shift() as `${string}-${string}-${string}-${string}-${string}`,
    );
    const { shell, main } = clients();
    const ends: Record<string, () => void> = {};
    shell.answer(
      "rpc:send_files",
      (args) =>
        new Promise<null>((resolve) => {
          ends[(args.req as { params: { transfer_id: string } }).params.transfer_id] = () => resolve(null);
        }),
    );
    shell.answer("rpc:cancel_transfer", () => true);
    const first = main.sendFiles("D", ["/a"]);
    const second = main.sendFiles("D", ["/b"]);
    await Promise.resolve();
    ends["id-1"]();
    await first;
    expect(await main.cancelSend("D")).toBe(true);
    expect(shell.calls.at(-1)!.args).toEqual({ req: { method: "cancel_transfer", params: { transfer_id: "id-2" } } });
    ends["id-2"]();
    await second;
    shell.calls = [];
    expect(await main.cancelSend("D")).toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it("a failed send forgets its id too", async () => {
    const { shell, main } = clients();
    shell.answer("rpc:send_files", () => Promise.reject("unknown device: D"));
    await expect(main.sendFiles("D", ["/a"])).rejects.toBe("unknown device: D");
    expect(await main.cancelSend("D")).toBe(false);
  });
});

describe("dialogs", () => {
  it("file filters gain a catch-all; a cancelled dialog gives an empty list", async () => {
    const { shell, main } = clients();
    expect(await main.pickFiles([{ name: "PDF", extensions: ["pdf"] }])).toEqual([]);
    expect(shell.opened[0]).toEqual({
      multiple: true,
      directory: false,
      filters: [
        { name: "PDF", extensions: ["pdf"] },
        { name: "*", extensions: ["*"] },
      ],
    });
    shell.openAnswer = "/one/file";
    expect(await main.pickFiles()).toEqual(["/one/file"]);
    expect(shell.opened[1]).toEqual({ multiple: true, directory: false });
    shell.openAnswer = ["/a", "/b"];
    expect(await main.pickFiles([])).toEqual(["/a", "/b"]);
  });

  it("a folder is a path or null", async () => {
    const { shell, main } = clients();
    expect(await main.pickFolder()).toBeNull();
    shell.openAnswer = "/home/me";
    expect(await main.pickFolder()).toBe("/home/me");
    expect(shell.opened.at(-1)).toEqual({ multiple: false, directory: true });
  });
});

describe("events", () => {
  it("each subscription reaches its event and ends", async () => {
    const { shell, main } = clients();
    const subscriptions: [keyof Client, string][] = [
      ["onEvent", "node-event"],
      ["onPairingRequest", "pairing-request"],
      ["onPairingResolved", "pairing-resolved"],
      ["onConsentRequest", "consent-request"],
      ["onConsentResolved", "consent-resolved"],
      ["onCameraFrame", "camera-frame"],
      ["onSessionEnded", "session-ended"],
      ["onBackendChanged", "backend-changed"],
      ["onSendRequest", "send-request"],
      ["onEdgeState", "edge-state"],
      ["onAiDelta", "ai-delta"],
      ["onAiDone", "ai-done"],
    ];
    for (const [op, event] of subscriptions) {
      const seen: unknown[][] = [];
      const off = await (main[op] as (h: (...a: unknown[]) => void) => Promise<() => void>)((...a) => seen.push(a));
      shell.emit(event, { x: 1 });
      off();
      shell.emit(event, { x: 2 });
      expect([op, seen]).toEqual([op, op === "onBackendChanged" ? [[]] : [[{ x: 1 }]]]);
      expect(shell.listening(event)).toBe(0);
    }
  });
});

describe("the language sync", () => {
  const prefsView = {
    lang: "en",
    shortcut: "Alt+B",
    shortcut_enabled: true,
    shortcut_target: null,
    notify_received: true,
    notify_sent: false,
    notify_failed: true,
    notify_clipboard: true,
    shortcut_active: true,
    notification_actions: true,
  };

  it("sends nothing when the shell has the language already", async () => {
    const { shell, prefs } = clients();
    shell.answer("shell_prefs", () => prefsView);
    await syncShellLanguage("en", prefs as ShellClient);
    expect(shell.calls.map((c) => c.name)).toEqual(["shell_prefs"]);
  });

  it("writes the language back without the shell's read-only fields", async () => {
    const { shell, prefs } = clients();
    shell.answer("shell_prefs", () => prefsView);
    await syncShellLanguage("ja", prefs as ShellClient);
    const { shortcut_active: _a, notification_actions: _n, ...stored } = prefsView;
    expect(shell.calls.at(-1)).toEqual({ name: "set_shell_prefs", args: { prefs: { ...stored, lang: "ja" } } });
  });
});

describe("error text", () => {
  it.each<[unknown, string]>([
    ["unknown device: X", "unknown device: X"],
    [new Error("boom"), "boom"],
    [{ code: 1 }, '{"code":1}'],
    [null, "null"],
    [42, "42"],
  ])("%j shows as %s", (failure, text) => expect(errorText(failure)).toBe(text));
});
