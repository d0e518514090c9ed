import type * as T from "../types";

// The made-up world of the browser preview, built once per page load with
// times relative to that load.
export const PHONE = "GLXY1-23456-ABCDE-FGHJK-MNPQR-S";
export const LAPTOP = "LPTP9-87654-ZYXWV-TSRQP-NMKJH-G";
export const ME = "DEMO0-00000-00000-00000-00000-0";
export const DOWNLOADS = "C:\\Users\\me\\Downloads\\Vantler";
export const DOCUMENTS = "C:\\Users\\me\\Documents";
export const BACKUP_DIR = "C:\\Users\\me\\Pictures\\Vantler Backup";

const ALLOW: T.Capability[] = [
  "file_transfer",
  "clipboard",
  "url",
  "continue",
  "my_drop",
  "print",
  "photo_backup",
  "find_device",
  "search",
  "snippets",
];
const DENY: T.Capability[] = ["notification", "remote_input", "camera", "file_browser", "folder_sync", "lock_screen"];

export function demoGrants(): Partial<Record<T.Capability, T.Grant>> {
  const grants: Partial<Record<T.Capability, T.Grant>> = {};
  for (const cap of ALLOW) grants[cap] = "allow";
  for (const cap of DENY) grants[cap] = "deny";
  grants.cert_move = "ask";
  return grants;
}

export const nowSecs = () => Math.floor(Date.now() / 1000);

export function demoState(now: number, fresh: boolean): T.NodeState {
  const device = (
    id: string,
    name: string,
    type: T.DeviceType,
    platform: T.Platform,
    fingerprint: string,
    state: T.ConnState,
    transport: string | null,
    paired_at: number,
    last_seen: number,
  ): T.DeviceView => ({
    info: { device_id: id, device_type: type, platform, device_name: name, public_key: "", created_at: paired_at },
    display_name: name,
    fingerprint,
    state,
    transport,
    blocked: false,
    paired_at,
    last_seen,
    grants: demoGrants(),
  });
  return {
    me: {
      device_id: ME,
      device_type: "desktop",
      platform: "windows",
      device_name: "Desktop-PC",
      public_key: "",
      created_at: now - 30 * 86400,
    },
    fingerprint: "DEMO:0000:0000:0000",
    devices: fresh
      ? []
      : [
          device(PHONE, "Galaxy S26", "phone", "android", "A1B2:C3D4:E5F6:0718", "CONNECTED", "quic", now - 86400, now),
          device(
            LAPTOP,
            "My-Laptop",
            "laptop",
            "windows",
            "9F8E:7D6C:5B4A:3928",
            "DISCONNECTED",
            null,
            now - 7 * 86400,
            now - 3600,
          ),
        ],
    transports: [
      { kind: "quic", implemented: true },
      { kind: "tcp", implemented: true },
      { kind: "usb", implemented: false },
      { kind: "webrtc", implemented: false },
    ],
    download_dir: DOWNLOADS,
    data_dir: "C:\\Users\\me\\AppData\\Local\\VantlerHub",
    version: "0.1.0-demo",
    host: "Desktop-PC",
    demo: true,
    backup_dir: BACKUP_DIR,
    clipboard_history: true,
  };
}

export function demoDrop(now: number): T.DropItem[] {
  return [
    {
      id: "d1",
      name: "IMG_2031.jpg",
      content: { kind: "file", path: `${DOWNLOADS}\\IMG_2031.jpg`, size: 3_400_000 },
      from_device: PHONE,
      created_at: now - 600,
      expires_at: now + 6 * 86400,
    },
    {
      id: "d2",
      name: "Boarding pass",
      content: { kind: "url", url: "https://example.com/boarding-pass/KE1234" },
      from_device: PHONE,
      created_at: now - 3600,
      expires_at: now + 6 * 86400,
    },
  ];
}

export function demoSnippets(nowMs: number): T.Snippet[] {
  return [
    {
      id: "s1",
      title: "급여 계좌",
      text: "국민은행 123456-78-901234 (예금주 김민준)",
      updated: nowMs - 86_400_000,
      deleted: false,
    },
    {
      id: "s2",
      title: "집 주소",
      text: "서울특별시 마포구 월드컵로 12, 3층",
      updated: nowMs - 3_600_000,
      deleted: false,
    },
    {
      id: "s3",
      title: "주간 회의 링크",
      text: "https://meet.example.com/weekly-sync",
      updated: nowMs - 600_000,
      deleted: false,
    },
  ];
}

export function demoClipboard(now: number): T.ClipboardHistoryItem[] {
  return [
    { from: PHONE, kind: "text", text: "[인증번호] 428 193 — 타인에게 알려주지 마세요.", copied_at: now - 300 },
    { from: PHONE, kind: "url", text: "https://example.com/articles/weekend-trip", copied_at: now - 1800 },
    { from: PHONE, kind: "image", text: null, copied_at: now - 7200, width: 1080, height: 2340 },
  ];
}

export function demoAudit(nowMs: number): T.AuditEntry[] {
  const kinds = [
    "files_received",
    "paired",
    "clipboard_received",
    "link_received",
    "find_requested",
    "sync_completed",
    "files_sent",
    "backup_received",
  ];
  return kinds.map((kind, i) => {
    const seq = 120 - i;
    const hash = (0xa1c3 + seq * 0x1f).toString(16).padStart(16, "0");
    const prev = (0xa1c3 + (seq - 1) * 0x1f).toString(16).slice(0, 8) + "…";
    return { seq, ts: nowMs - i * 30 * 60_000, kind, peer: PHONE, detail: null, prev, hash };
  });
}

const PROVIDERS: [string, string, string][] = [
  ["openai", "OpenAI", "ChatGPT models"],
  ["anthropic", "Anthropic", "Claude models"],
  ["gemini", "Google Gemini", "Google"],
  ["xai", "xAI", "Grok models"],
  ["mistral", "Mistral", "Mistral AI"],
  ["deepseek", "DeepSeek", "DeepSeek"],
  ["qwen", "Qwen", "Alibaba Cloud"],
  ["kimi", "Kimi", "Moonshot AI"],
  ["glm", "GLM", "Zhipu AI"],
  ["doubao", "Doubao", "ByteDance"],
  ["ernie", "ERNIE", "Baidu"],
  ["minimax", "MiniMax", "MiniMax"],
  ["perplexity", "Perplexity", "Perplexity"],
  ["groq", "Groq", "Groq"],
  ["upstage", "Upstage Solar", "Upstage"],
  ["openrouter", "OpenRouter", "many models, one key"],
  ["ollama", "Ollama", "models on this computer"],
  ["custom", "Custom", "any compatible server"],
];
const WEB: [string, string][] = [
  ["chatgpt", "ChatGPT"],
  ["claude", "Claude"],
  ["gemini", "Gemini"],
  ["grok", "Grok"],
  ["copilot", "Copilot"],
  ["perplexity", "Perplexity"],
  ["mistral", "Le Chat"],
  ["deepseek", "DeepSeek"],
  ["qwen", "Qwen"],
  ["kimi", "Kimi"],
  ["doubao", "Doubao"],
  ["yiyan", "Yiyan"],
  ["glm", "ChatGLM"],
  ["clovax", "CLOVA X"],
  ["wrtn", "Wrtn"],
];

export interface DemoAiSetting {
  has_key: boolean;
  model: string | null;
  base: string | null;
}

export function demoAiSettings(): Map<string, DemoAiSetting> {
  return new Map([
    ["anthropic", { has_key: true, model: "claude-opus-5", base: null }],
    ["openai", { has_key: true, model: "gpt-demo", base: null }],
    ["deepseek", { has_key: true, model: "deepseek-chat", base: null }],
  ]);
}

export function demoCatalog(settings: Map<string, DemoAiSetting>): T.AiCatalog {
  return {
    providers: PROVIDERS.map(([id, name, maker]) => {
      const needs_key = id !== "ollama" && id !== "custom";
      const s = settings.get(id);
      const has_key = s?.has_key ?? false;
      const model = s?.model ?? null;
      return {
        id,
        name,
        maker,
        needs_key,
        anthropic: id === "anthropic",
        default_base: "",
        key_url: needs_key ? `https://example.com/keys/${id}` : "",
        model_hint: "model-id",
        has_key,
        model,
        base: s?.base ?? null,
        ready: (has_key || !needs_key) && !!model,
      };
    }),
    web: WEB.map(([id, name]) => ({ id, name, url: "https://example.com/chat" })),
  };
}

// The pairing picture: a fixed 21 × 21 pattern of black cells on white.
export function demoQrSvg(): string {
  let cells = "";
  for (let i = 0; i < 441; i++) {
    if ((i * 7919) % 13 < 6) cells += `<rect x="${i % 21}" y="${Math.floor(i / 21)}" width="1" height="1"/>`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-2 -2 25 25"><rect x="-2" y="-2" width="25" height="25" fill="#fff"/><g fill="#111">${cells}</g></svg>`;
}

export function demoSearchResults(query: string): T.DeviceSearchResult[] {
  const keep = (hits: T.SearchHit[]) => {
    const q = query.toLowerCase();
    if (q === "" || q.length <= 2) return hits;
    return hits.filter((h) => h.name.toLowerCase().includes(q) || (h.snippet ?? "").toLowerCase().includes(q));
  };
  const now = nowSecs();
  return [
    {
      device: ME,
      name: "Desktop-PC",
      local: true,
      error: null,
      results: {
        indexed: 1284,
        truncated: false,
        hits: keep([
          {
            folder: "Documents",
            path: "reports/2026-q3-report.docx",
            name: "2026-q3-report.docx",
            size: 482_113,
            modified: now - 5 * 86400,
            snippet: "Quarterly revenue grew by 12 percent",
            score: 0.92,
          },
          {
            folder: "Documents",
            path: "contracts/lease-2026.pdf",
            name: "lease-2026.pdf",
            size: 1_204_551,
            modified: now - 40 * 86400,
            snippet: "The lease term begins on 1 March",
            score: 0.71,
          },
        ]),
      },
    },
    {
      device: PHONE,
      name: "Galaxy S26",
      local: false,
      error: null,
      results: {
        indexed: 5120,
        truncated: false,
        hits: keep([
          {
            folder: "Download",
            path: "receipt-0931.pdf",
            name: "receipt-0931.pdf",
            size: 181_004,
            modified: now - 2 * 86400,
            snippet: "Receipt total 48,000 KRW",
            score: 0.64,
          },
        ]),
      },
    },
    { device: LAPTOP, name: "My-Laptop", local: false, results: null, error: "device is offline" },
  ];
}

export function demoHistory(now: number): T.TransferRecord[] {
  const rec = (
    i: number,
    direction: "send" | "receive",
    peer: string,
    peer_name: string,
    name: string,
    size: number,
    status: "done" | "failed" | "cancelled",
    ago: number,
    error: string | null = null,
  ) => ({
    id: `h${i}`,
    transfer_id: `demo-h${i}`,
    direction,
    peer,
    peer_name,
    files: [
      {
        name,
        path:
          status !== "done"
            ? ""
            : direction === "receive"
              ? `${DOWNLOADS}\\${name}`
              : `C:\\Users\\me\\Documents\\${name}`,
        size,
      },
    ],
    file_count: 1,
    bytes: size,
    status,
    error,
    started_at: now - ago - 20,
    finished_at: now - ago,
    resumed_bytes: 0,
  });
  return [
    rec(1, "receive", PHONE, "Galaxy S26", "IMG_2044.jpg", 3_912_204, "done", 240),
    rec(2, "send", PHONE, "Galaxy S26", "slides-final.pptx", 12_400_112, "done", 3600),
    rec(
      3,
      "send",
      LAPTOP,
      "My-Laptop",
      "dataset.zip",
      180_000_000,
      "failed",
      7200,
      "transfer: session: session closed: stream ended",
    ),
    rec(4, "receive", PHONE, "Galaxy S26", "voice-memo.m4a", 2_120_331, "done", 86400),
    rec(5, "send", LAPTOP, "My-Laptop", "setup.exe", 54_000_000, "cancelled", 3 * 86400),
    rec(6, "receive", PHONE, "Galaxy S26", "VID_0412.mp4", 84_221_003, "done", 6 * 86400),
    rec(7, "receive", LAPTOP, "My-Laptop", "notes.md", 4_210, "done", 12 * 86400),
    rec(8, "send", PHONE, "Galaxy S26", "ticket.pdf", 220_114, "done", 20 * 86400),
  ];
}
