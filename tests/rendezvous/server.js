// The rendezvous service as the tests need it: mailboxes addressed by id and
// long-polled by read token, TURN credentials, and switches that make it
// misbehave. Plain http on 127.0.0.1 and, given a certificate, https beside it.
// Prints {"http": port, "https": port} on one line once both listen.
//
//   node server.js [--cert FILE --key FILE] [--host ADDRESS] [--site DIR]   (host default 127.0.0.1)
//
// With --site, GET /r/ and the files beside it come from DIR (the share-link
// page), and /r/config.json names this same origin as the rendezvous base.
//
// Control (same ports):
//   POST /control {"replay": true}                 delivered messages stay and come again
//   POST /control {"turn": {"mode": "reply", "body": "..."}}   or "404", "stall"
//   POST /control {"force": {"path": "/v1/send", "status": 503, "body": ""}}  (status 0: clear)
//   POST /control {"messages": {"token": "...", "body": "<raw poll reply>"}}  a poll of that token gets this reply
//   POST /control {"reset": true}                  empties mailboxes, forced statuses and set replies
//   POST /control {"clear_requests": true}         forgets the recorded requests
//   GET  /control/requests                          every /v1 request as received
import http from "node:http";
import https from "node:https";
import fs from "node:fs";
import path from "node:path";
import { blake3 } from "@noble/hashes/blake3.js";

const MAILBOX_ID_CONTEXT = new TextEncoder().encode("vhb-rendezvous-mailbox-v1");
const KEEP_MS = 120_000;
const MAX_WAIT_S = 25;

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const state = {
  mailboxes: new Map(), // id -> [{body, at}]
  replay: false,
  turn: { mode: "404", body: "" },
  forced: new Map(), // path -> {status, body}
  rawReplies: new Map(), // token -> raw poll reply
  requests: [],
  waiters: new Set(), // {ids: Set, wake()}
};

const hex = (bytes) => Buffer.from(bytes).toString("hex");

// The id a read token stands for; none unless 64 lower-case hex digits.
function mailboxId(token) {
  if (typeof token !== "string" || !/^[0-9a-f]{64}$/.test(token)) return undefined;
  return "g" + hex(blake3(Buffer.from(token, "hex"), { context: MAILBOX_ID_CONTEXT })).slice(0, 31);
}

function live(id) {
  const now = Date.now();
  const list = (state.mailboxes.get(id) || []).filter((m) => now - m.at < KEEP_MS);
  state.mailboxes.set(id, list);
  return list;
}

function reply(res, status, body, type = "application/json") {
  const headers = body === undefined ? {} : { "Content-Type": type, "Content-Length": Buffer.byteLength(body) };
  res.writeHead(status, headers);
  res.end(body);
}

// Each waiting message once (every time with replay on), labelled with the token.
function take(tokens) {
  const out = [];
  for (const token of tokens) {
    const id = mailboxId(token);
    if (!id) continue;
    const list = live(id);
    for (const m of list) out.push({ mailbox: token, body: m.body });
    if (!state.replay) state.mailboxes.set(id, []);
  }
  return out;
}

function handleSend(req, res, body) {
  let msg;
  try {
    msg = JSON.parse(body);
  } catch {
    return reply(res, 400, '{"error":"bad json"}');
  }
  if (typeof msg.mailbox !== "string" || !/^g[0-9a-f]{31}$/.test(msg.mailbox) || typeof msg.body !== "string")
    return reply(res, 400, '{"error":"bad message"}');
  live(msg.mailbox).push({ body: msg.body, at: Date.now() });
  for (const w of [...state.waiters]) if (w.ids.has(msg.mailbox)) w.wake();
  reply(res, 200, "{}");
}

function handlePoll(req, res, body) {
  let poll;
  try {
    poll = JSON.parse(body);
  } catch {
    return reply(res, 400, '{"error":"bad json"}');
  }
  if (!Array.isArray(poll.mailboxes) || !Number.isInteger(poll.wait) || poll.wait < 0)
    return reply(res, 400, '{"error":"bad poll"}');
  for (const token of poll.mailboxes) {
    if (state.rawReplies.has(token)) return reply(res, 200, state.rawReplies.get(token));
  }
  const answer = () => reply(res, 200, JSON.stringify({ messages: take(poll.mailboxes) }));
  const ids = new Set(poll.mailboxes.map(mailboxId).filter(Boolean));
  if ([...ids].some((id) => live(id).length > 0) || poll.wait === 0) return answer();
  const waiter = {
    ids,
    wake: () => {
      clearTimeout(waiter.timer);
      state.waiters.delete(waiter);
      answer();
    },
  };
  waiter.timer = setTimeout(waiter.wake, Math.min(poll.wait, MAX_WAIT_S) * 1000);
  state.waiters.add(waiter);
  res.on("close", () => {
    clearTimeout(waiter.timer);
    state.waiters.delete(waiter);
  });
}

function handleTurn(req, res) {
  if (state.turn.mode === "reply") return reply(res, 200, state.turn.body);
  if (state.turn.mode === "stall") return; // never answers; the client's limit ends it
  reply(res, 404, '{"error":"no turn"}');
}

function handleControl(req, res, body) {
  if (req.method === "GET" && req.url === "/control/requests") return reply(res, 200, JSON.stringify(state.requests));
  let c;
  try {
    c = JSON.parse(body);
  } catch {
    return reply(res, 400, "{}");
  }
  if ("replay" in c) state.replay = !!c.replay;
  if (c.turn) state.turn = { mode: String(c.turn.mode), body: String(c.turn.body ?? "") };
  if (c.force) {
    if (c.force.status) state.forced.set(c.force.path, { status: c.force.status, body: c.force.body });
    else state.forced.delete(c.force.path);
  }
  if (c.messages) state.rawReplies.set(c.messages.token, c.messages.body);
  if (c.clear_requests) state.requests = [];
  if (c.reset) {
    state.mailboxes.clear();
    state.forced.clear();
    state.rawReplies.clear();
  }
  reply(res, 200, "{}");
}

const SITE_TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

// The share-link page under /r/: its files by name only, nothing outside DIR.
function handleSite(req, res, secure) {
  const site = option("--site");
  const name = req.url.split(/[?#]/)[0].slice("/r/".length) || "index.html";
  if (name === "config.json") {
    return reply(res, 200, JSON.stringify({ rendezvous: `${secure ? "https" : "http"}://${req.headers.host}` }));
  }
  if (!site || !/^[a-z]+\.(html|js|css)$/.test(name)) return reply(res, 404, '{"error":"not found"}');
  fs.readFile(path.join(site, name), (err, data) => {
    if (err) return reply(res, 404, '{"error":"not found"}');
    const headers = { "Content-Type": SITE_TYPES[path.extname(name)], "Content-Length": data.length };
    // What the page's own policy cannot say (site/share/README.md).
    if (name.endsWith(".html")) headers["Content-Security-Policy"] = "frame-ancestors 'none'";
    res.writeHead(200, headers);
    res.end(data);
  });
}

function handler(req, res) {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString("utf8");
    if (req.url.startsWith("/control")) return handleControl(req, res, body);
    if (req.method === "GET" && req.url.startsWith("/r/")) return handleSite(req, res, !!req.socket.encrypted);
    state.requests.push({ method: req.method, url: req.url, headers: req.rawHeaders, body });
    const forced = state.forced.get(req.url);
    if (forced) return reply(res, forced.status, forced.status === 204 ? undefined : (forced.body ?? ""));
    if (req.method === "POST" && req.url.endsWith("/v1/send")) return handleSend(req, res, body);
    if (req.method === "POST" && req.url.endsWith("/v1/poll")) return handlePoll(req, res, body);
    if (req.method === "GET" && req.url.endsWith("/v1/turn")) return handleTurn(req, res);
    reply(res, 404, '{"error":"not found"}');
  });
}

const host = option("--host") ?? "127.0.0.1";

function listen(server) {
  return new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));
}

const ports = { http: await listen(http.createServer(handler)) };
const cert = option("--cert");
if (cert) {
  ports.https = await listen(
    https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(option("--key")) }, handler),
  );
}
process.stdout.write(JSON.stringify(ports) + "\n");
