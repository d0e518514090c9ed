// Text from other devices and from AI providers, made of markup, script
// links and bidirectional controls, through every view that shows it: device
// names (the list, the device page, a pairing request, a consent request),
// phone notifications, the drop, snippets and clipboard history, file names
// in the transfer dock and the history, AI replies and their errors, a find
// request's message and the activity of links and served files. The
// page runs against a stand-in of the window's bridge that answers with that
// text, so it takes the same path as in the window. Each view must show the
// text as it came, and no element, attribute or script may come out of it;
// what another device chose beyond its name (a notification, a note, a
// clipboard, a message, a path) shows without its direction controls.
import { join } from "node:path";

// Attribute values without quotes: they survive as markup even in a place
// that would take the text apart at quotes. No slash, so that file names keep them.
const MARKUP = "<img src=x onerror=window.__pwned=1><svg onload=window.__pwned=2><b data-injected=1>b";
const SCRIPT = "<script>window.__pwned=3</script>";
const LINK = "javascript:window.__pwned=4";
// Right-to-left override and isolates: "exe.txt" shown reversed, as text.
const BIDI = "\u202Etxt.exe\u202C \u2067x\u2069";
const hostile = (what) => `${what} ${MARKUP} ${BIDI}`;

const PHONE = "PHONE-00000-00000-00000-00000-1";
const NEW_PEER = "PEER2-00000-00000-00000-00000-2";
const now = () => Math.floor(Date.now() / 1000);

const TEXT = {
  deviceName: hostile("phone"),
  displayName: hostile("named"),
  peerName: hostile("stranger"),
  consentDetail: `${hostile("print")} ${SCRIPT}`,
  notifApp: hostile("app"),
  notifTitle: hostile("title"),
  notifBody: `${hostile("body")} ${SCRIPT} ${LINK}`,
  dropName: hostile("drop"),
  dropUrlName: hostile("link"),
  snippetTitle: hostile("snippet"),
  snippetText: `${hostile("snippet text")} ${SCRIPT} ${LINK}`,
  clipText: `${hostile("clip")} ${SCRIPT}`,
  clipUrl: LINK,
  dockFile: hostile("dock") + ".txt",
  historyFile: hostile("history") + ".pdf",
  historyPeer: hostile("peer"),
  aiReply: `${hostile("reply")} ${SCRIPT} [click](${LINK}) <a href="${LINK}">a</a>`,
  aiError: hostile("refused"),
  findMessage: `${hostile("where are you")} ${SCRIPT}`,
  sharedPath: hostile("served") + ".doc",
};

// The back end's answers, by command or by rpc method.
function answers() {
  const t = now();
  const grants = {
    file_transfer: "allow",
    clipboard: "allow",
    url: "allow",
    my_drop: "allow",
    notification: "allow",
    snippets: "allow",
    print: "ask",
  };
  const me = {
    device_id: "DESK0-00000-00000-00000-00000-0",
    device_type: "desktop",
    platform: "linux",
    device_name: "This PC",
    public_key: "",
    created_at: t - 86400,
  };
  const phone = {
    device_id: PHONE,
    device_type: "phone",
    platform: "android",
    device_name: TEXT.deviceName,
    public_key: "",
    created_at: t - 3600,
  };
  const provider = (id, name, anthropic) => ({
    id,
    name,
    maker: "Maker",
    needs_key: true,
    anthropic,
    default_base: "",
    key_url: "",
    model_hint: "model",
    has_key: true,
    model: `${id}-model`,
    base: null,
    ready: true,
  });
  return {
    rpc: {
      get_state: {
        me,
        fingerprint: "0000:0000:0000:0000",
        devices: [
          {
            info: phone,
            display_name: TEXT.displayName,
            fingerprint: "A1B2:C3D4:E5F6:0718",
            state: "CONNECTED",
            transport: "tcp",
            blocked: false,
            paired_at: t - 3600,
            last_seen: t,
            grants,
          },
        ],
        transports: [{ kind: "tcp", implemented: true }],
        download_dir: "/home/me/Downloads",
        version: "0.5.16",
        clipboard_history: true,
      },
      my_drop: [
        {
          id: "d1",
          name: TEXT.dropName,
          content: { kind: "text", text: `${MARKUP} ${SCRIPT}` },
          from_device: PHONE,
          created_at: t - 60,
          expires_at: t + 86400,
        },
        {
          id: "d2",
          name: TEXT.dropUrlName,
          content: { kind: "url", url: LINK },
          from_device: PHONE,
          created_at: t - 120,
          expires_at: t + 86400,
        },
      ],
      snippets: [
        { id: "s1", title: TEXT.snippetTitle, text: TEXT.snippetText, updated: Date.now() - 1000, deleted: false },
      ],
      clipboard_history: [
        { from: PHONE, kind: "text", text: TEXT.clipText, copied_at: t - 30 },
        { from: PHONE, kind: "url", text: TEXT.clipUrl, copied_at: t - 40 },
      ],
      transfer_history: [
        {
          id: "h1",
          transfer_id: "t1",
          direction: "receive",
          peer: PHONE,
          peer_name: TEXT.historyPeer,
          files: [{ name: TEXT.historyFile, path: `/home/me/Downloads/${TEXT.historyFile}`, size: 1234 }],
          file_count: 1,
          bytes: 1234,
          status: "done",
          error: null,
          started_at: t - 100,
          finished_at: t - 90,
          resumed_bytes: 0,
        },
      ],
      transfer_history_status: { enabled: true, entries: 1 },
      policy: {
        policy: {
          organization: null,
          disabled_capabilities: [],
          max_file_bytes: null,
          blocked_extensions: [],
          allowed_extensions: [],
          clipboard_block: [],
          lan_only: false,
          audit_required: false,
          allowed_fingerprints: [],
        },
        errors: [],
        team: null,
        audit_enabled: false,
      },
      presence_lock: null,
      open_path: null,
      respond_pairing: null,
      respond_consent: null,
    },
    cmd: {
      take_pending_send: null,
      desktop_info: { backup_dir: "/home/me/Pictures", edge_supported: false },
      network_hint: { public_network: false, firewall_blocked: false },
      edge_status: {
        supported: false,
        starting: false,
        active: false,
        remote: false,
        device: null,
        side: null,
        error: null,
      },
      update_status: {
        current: "0.5.16",
        mode: "notify",
        auto: true,
        phase: "idle",
        version: null,
        progress: null,
        last_checked: null,
        error: null,
      },
      shell_prefs: {
        lang: "en",
        shortcut: "CommandOrControl+Shift+B",
        shortcut_enabled: false,
        shortcut_target: null,
        notify_received: true,
        notify_sent: true,
        notify_failed: true,
        notify_clipboard: true,
        shortcut_active: false,
        notification_actions: true,
      },
      set_ui_lang: null,
      ai_catalog: {
        providers: [provider("openai", "OpenAI", false), provider("anthropic", "Anthropic", true)],
        web: [],
      },
    },
    // ai_chat answers with these, by provider: deltas and the end.
    ai: {
      openai: { deltas: [TEXT.aiReply.slice(0, 20), TEXT.aiReply.slice(20)], error: null },
      anthropic: { deltas: [], error: TEXT.aiError },
    },
  };
}

// The window's bridge as the page sees it, answering from `data`; events go
// out through window.__bridge.emit. Every call is kept in window.__bridge.calls.
function installBridge(data) {
  const listeners = new Map();
  const calls = [];
  const emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(JSON.parse(JSON.stringify(payload)));
  };
  const reply = (value) => new Promise((resolve) => setTimeout(() => resolve(JSON.parse(JSON.stringify(value))), 5));
  window.__bridge = { calls, emit };
  // Both providers asked at once.
  localStorage.setItem("vhb.ai.selected", JSON.stringify(Object.keys(data.ai)));
  window.vhbShell = Object.freeze({
    invoke(name, args = {}) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name === "rpc") {
        const method = args.req?.method;
        if (method in data.rpc) return reply(data.rpc[method]);
        return Promise.reject(`no ${method} here`);
      }
      if (name === "ai_chat") {
        const script = data.ai[args.provider];
        setTimeout(() => {
          for (const text of script.deltas) emit("ai-delta", { id: args.id, text });
          emit("ai-done", { id: args.id, error: script.error, stop: null });
        }, 50);
        return reply(null);
      }
      if (name in data.cmd) return reply(data.cmd[name]);
      return Promise.reject(`no ${name} here`);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    open: () => Promise.resolve(null),
  });
}

// Anything that came out of the texts: elements they name, event attributes,
// script links, inline scripts, and whether any of their scripts ran.
const injected = (page) =>
  page.evaluate(() => {
    const found = [
      ...document.querySelectorAll(
        "[data-injected], img[src='x'], svg[onload], script:not([src]), iframe, object, embed, a[href^='javascript:' i]",
      ),
    ].map((el) => el.outerHTML.slice(0, 80));
    for (const el of document.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) {
        if (attr.startsWith("on")) found.push(`${el.tagName} ${attr}`);
      }
    }
    if (window.__pwned !== undefined) found.push(`a script ran: ${window.__pwned}`);
    return found;
  });

const DIRECTION_CONTROLS = /[\u061C\u200B\u200E\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g;

// Which of `texts` the scope does not show whole, as text; of `cleaned`,
// which it does not show without their direction controls, or shows with them.
const missing = (page, scope, texts, cleaned) =>
  page.evaluate(
    ([sel, list, clean, controls]) => {
      const shown = [...document.querySelectorAll(sel)].map((el) => el.textContent).join("\n");
      const re = new RegExp(controls, "g");
      return [
        ...list.filter((text) => !shown.includes(text)),
        ...clean.filter((text) => !shown.includes(text.replace(re, "")) || shown.includes(text)),
      ];
    },
    [scope, texts, cleaned, DIRECTION_CONTROLS.source],
  );

export default async function ({ open, check, out, shots }) {
  const { context, page, seen } = await open({ init: [installBridge, answers()] });
  const shot = async (name) => {
    const file = join(out, `markup-${name}.png`);
    await page.screenshot({ path: file });
    shots.push(file);
  };
  const view = async (name, scope, texts, cleaned = []) => {
    const lost = await missing(page, scope, texts, cleaned);
    check(`markup ${name}: shown as text`, lost.length === 0, lost.map((t) => JSON.stringify(t)).join(" | "));
    const out = await injected(page);
    check(`markup ${name}: nothing came out of it`, out.length === 0, out.join(" | "));
    await shot(name);
  };
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
  const go = (label) => page.locator(".sidebar .nav-item", { hasText: label }).first().click();
  try {
    await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    await page.locator(".main h1").first().waitFor({ timeout: 10_000 });
    await view("device names", ".sidebar, .main", [TEXT.displayName]);

    // Events from the phone: a notification, a transfer in the dock.
    await emit("node-event", {
      event: "notification_received",
      from: PHONE,
      notification: {
        app: TEXT.notifApp,
        app_id: "x.y",
        title: TEXT.notifTitle,
        body: TEXT.notifBody,
        category: "msg",
        key: "k1",
        posted_at: now(),
        can_reply: true,
      },
    });
    await emit("node-event", {
      event: "transfer_progress",
      transfer_id: "t9",
      direction: "receive",
      peer: PHONE,
      current_file: TEXT.dockFile,
      files_done: 0,
      files_total: 1,
      bytes_done: 10,
      bytes_total: 100,
      resumed_from: 0,
      bytes_per_sec: 1000,
    });
    await page.locator(".dock-row").first().waitFor({ timeout: 10_000 });
    await view("dock file name", ".dock", [TEXT.dockFile]);

    await go("Phone notifications");
    await page.locator(".pg-inbox .pg-item").first().waitFor({ timeout: 10_000 });
    await view("notifications", ".pg-inbox", [TEXT.displayName], [TEXT.notifApp, TEXT.notifTitle, TEXT.notifBody]);

    await go("Ra Ruda");
    await page.locator(".list-row").first().waitFor({ timeout: 10_000 });
    await view("drop", ".main", [], [TEXT.dropName, TEXT.dropUrlName]);
    // A script link is handed to the back end to decide on, never followed here.
    const before = page.url();
    await page.locator(".list-row", { hasText: "link" }).getByRole("button", { name: "Open" }).click();
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.args?.req?.method === "open_path"));
    const opened = await page.evaluate(() =>
      window.__bridge.calls.filter((c) => c.args?.req?.method === "open_path").map((c) => c.args.req.params.path),
    );
    check(
      "markup drop: a script link goes to the back end as text",
      opened.length === 1 && opened[0] === LINK && page.url() === before,
      JSON.stringify(opened),
    );
    check("markup drop: following it ran nothing", (await injected(page)).length === 0);

    await go("Snippets & clipboard");
    await page.locator(".pg-item").first().waitFor({ timeout: 10_000 });
    await page.locator(".pg-clip").first().waitFor({ timeout: 10_000 });
    await view(
      "snippets and clipboard history",
      ".main",
      [TEXT.snippetTitle, TEXT.snippetText, TEXT.clipUrl],
      [TEXT.clipText],
    );

    await go("History");
    await page.locator(".hist-row").first().waitFor({ timeout: 15_000 });
    await view("history", ".hist-page", [TEXT.historyFile, TEXT.historyPeer]);

    await go("AI assistant");
    await page.locator(".pg-ai textarea").fill("Hello");
    await page.locator(".pg-ai textarea").press("Enter");
    await page.locator(".pg-reply-col").nth(1).waitFor({ timeout: 10_000 });
    await page.locator(".pg-composer .btn.primary").waitFor({ timeout: 20_000 });
    await view("AI replies", ".pg-ai", [TEXT.aiReply, TEXT.aiError]);

    // A device asking to pair, and a paired one asking for consent.
    await emit("pairing-request", {
      id: 7,
      sas: "123 456",
      peer: { device_id: NEW_PEER, device_type: "laptop", platform: "linux", device_name: TEXT.peerName },
    });
    await page.locator(".modal").first().waitFor({ timeout: 10_000 });
    // The name comes inside a sentence, kept apart from it: without its controls.
    await view("pairing request", ".modal", [], [TEXT.peerName]);
    await emit("pairing-resolved", { id: 7, accepted: false });
    await page.locator(".modal").waitFor({ state: "detached", timeout: 10_000 });
    await emit("consent-request", {
      id: 8,
      peer: { device_id: PHONE, device_type: "phone", platform: "android", device_name: TEXT.deviceName },
      capability: "print",
      detail: TEXT.consentDetail,
    });
    await page.locator(".modal").first().waitFor({ timeout: 10_000 });
    await view("consent request", ".modal", [], [TEXT.consentDetail]);
    await emit("consent-resolved", { id: 8, accepted: false });
    await page.locator(".modal").waitFor({ state: "detached", timeout: 10_000 });

    // The phone asks where this PC is, with a message; it sends a link and
    // fetches a shared file.
    await emit("node-event", {
      event: "find_requested",
      from: PHONE,
      ring: false,
      locate: false,
      message: TEXT.findMessage,
    });
    await page.locator(".modal .find-quote").waitFor({ timeout: 10_000 });
    await view("find request", ".modal", [], [TEXT.findMessage, TEXT.displayName]);
    await page.locator(".modal .btn.primary").click();
    await emit("node-event", { event: "url_received", from: PHONE, url: LINK });
    await emit("node-event", { event: "shared_file_served", from: PHONE, path: TEXT.sharedPath });
    await go("Activity");
    await page.locator(".main li").first().waitFor({ timeout: 10_000 });
    await view("activity", ".main", [LINK], [TEXT.sharedPath]);

    check("markup: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    check("markup: no policy report", seen.violations.length === 0, seen.violations.join(" | "));

    // The checks above see markup that did become elements (whose handlers
    // the page's policy then blocks).
    await page.evaluate((m) => {
      const planted = document.createElement("div");
      planted.id = "planted";
      planted.innerHTML = m;
      document.body.append(planted);
    }, MARKUP);
    const planted = await injected(page);
    check("markup: a planted element is seen", planted.length >= 3, planted.join(" | "));
    await page.evaluate(() => document.getElementById("planted").remove());
  } finally {
    await context.close();
  }
}
