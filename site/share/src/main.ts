// The page a share link opens: it finds the PC through the rendezvous
// service, asks the user, receives the file over one data channel, checks
// its digest and saves it. Text from the PC only ever goes into text nodes.
import { sha256 } from "@noble/hashes/sha2.js";

import {
  FROM_BROWSER,
  TO_BROWSER,
  cipherKey,
  hex,
  mailboxes,
  openFrame,
  openSignal,
  parseFragment,
  readSignal,
  sealFrame,
  sealSignal,
} from "./derive";
import { poll, send } from "./rendezvous";

interface Config {
  rendezvous: string;
  ice_servers?: RTCIceServer[];
}

interface Header {
  name: string;
  size: number;
  chunks: number;
  mime: string | null;
}

const GATHER_LIMIT_MS = 10_000;
const POLL_WAIT_S = 25;
const ANSWER_LIMIT_MS = 120_000;

const text = new TextEncoder();
const element = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const statusLine = element<HTMLParagraphElement>("status");
const offer = element<HTMLElement>("offer");
const progress = element<HTMLProgressElement>("progress");
const downloadButton = element<HTMLButtonElement>("download");
const declineButton = element<HTMLButtonElement>("decline");

function say(message: string, failed = false): void {
  statusLine.textContent = message;
  statusLine.classList.toggle("error", failed);
  document.body.dataset.state = failed ? "error" : (document.body.dataset.state ?? "");
}

function fail(message: string): void {
  offer.hidden = true;
  say(message, true);
  document.body.dataset.state = "error";
}

function sizeText(bytes: number): string {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function parseHeader(plain: Uint8Array): Header | undefined {
  try {
    const v = JSON.parse(new TextDecoder().decode(plain)) as Partial<Header> & { v?: unknown };
    if (v.v !== 1 || typeof v.name !== "string" || !Number.isSafeInteger(v.size) || !Number.isSafeInteger(v.chunks))
      return undefined;
    return { name: v.name, size: v.size!, chunks: v.chunks!, mime: typeof v.mime === "string" ? v.mime : null };
  } catch {
    return undefined;
  }
}

function gathered(pc: RTCPeerConnection): Promise<void> {
  return new Promise((resolve) => {
    if (pc.iceGatheringState === "complete") return resolve();
    const timer = setTimeout(resolve, GATHER_LIMIT_MS);
    pc.addEventListener("icegatheringstatechange", () => {
      if (pc.iceGatheringState === "complete") {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

function save(parts: Uint8Array[], header: Header): void {
  const blob = new Blob(parts as BlobPart[], { type: header.mime ?? "application/octet-stream" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = header.name || "file";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

async function run(): Promise<void> {
  const secret = parseFragment(location.hash);
  // The key is in memory now; the address bar need not keep it.
  history.replaceState(null, "", location.pathname);
  if (!secret) return fail("This link is incomplete or damaged. Ask for a new one.");
  const boxes = mailboxes(secret);
  const key = cipherKey(secret);

  const config = (await (await fetch("config.json", { cache: "no-store" })).json()) as Config;
  const base = config.rendezvous.replace(/\/+$/, "");
  const pc = new RTCPeerConnection({ iceServers: config.ice_servers ?? [] });
  const channel = pc.createDataChannel("file", { ordered: true });
  channel.binaryType = "arraybuffer";

  say("Connecting to the PC…");
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  const sdp = pc.localDescription?.sdp ?? "";
  await send(base, boxes.offerMailbox, sealSignal(key, boxes.offerMailbox, text.encode(JSON.stringify({ sdp }))));

  const until = Date.now() + ANSWER_LIMIT_MS;
  let answer: string | undefined;
  while (!answer) {
    if (Date.now() > until) return fail("The PC did not answer. The link may have expired.");
    for (const body of await poll(base, boxes.answerToken, POLL_WAIT_S)) {
      const plain = openSignal(key, boxes.answerMailbox, body);
      answer = plain && readSignal(plain);
      if (answer) break;
    }
  }
  await pc.setRemoteDescription({ type: "answer", sdp: answer });

  let received = 0;
  let sequence = 0;
  let header: Header | undefined;
  let finished = false;
  const parts: Uint8Array[] = [];
  const hash = sha256.create();
  const reply = (seq: number, value: object) =>
    channel.send(sealFrame(key, FROM_BROWSER, seq, text.encode(JSON.stringify(value))) as Uint8Array<ArrayBuffer>);

  const stopped = () => {
    if (!finished) fail("The transfer stopped before the file was complete.");
    finished = true;
    pc.close();
  };
  channel.addEventListener("close", stopped);
  channel.addEventListener("error", stopped);
  // A PC that goes away without closing the channel is noticed by ICE.
  pc.addEventListener("connectionstatechange", () => {
    if (["failed", "disconnected", "closed"].includes(pc.connectionState)) stopped();
  });
  channel.addEventListener("message", (event: MessageEvent<ArrayBuffer>) => {
    if (finished) return;
    const plain = openFrame(key, TO_BROWSER, sequence++, new Uint8Array(event.data));
    if (!plain) return fail("The file arrived damaged.");
    if (!header) {
      header = parseHeader(plain);
      if (!header) return fail("The PC sent something this page does not understand.");
      element("name").textContent = header.name;
      element("size").textContent = `(${sizeText(header.size)})`;
      offer.hidden = false;
      say("The PC offers you this file.");
      document.body.dataset.state = "offered";
      return;
    }
    if (sequence - 1 <= header.chunks) {
      parts.push(plain);
      hash.update(plain);
      received += plain.length;
      document.body.dataset.received = String(received);
      progress.value = header.size === 0 ? 1 : received / header.size;
      say(`Receiving… ${sizeText(received)} of ${sizeText(header.size)}`);
      return;
    }
    finished = true;
    let done: { done?: unknown; sha256?: unknown } = {};
    try {
      done = JSON.parse(new TextDecoder().decode(plain));
    } catch {
      // checked below
    }
    const ok = done.done === true && done.sha256 === hex(hash.digest()) && received === header.size;
    if (!ok) {
      reply(1, { ok: false });
      return fail("The file arrived damaged and was not saved.");
    }
    save(parts, header);
    reply(1, { ok: true });
    progress.value = 1;
    say("Saved.");
    document.body.dataset.state = "saved";
  });

  downloadButton.addEventListener("click", () => {
    downloadButton.disabled = declineButton.disabled = true;
    offer.hidden = true;
    progress.hidden = false;
    reply(0, { go: true });
    say("Receiving…");
    document.body.dataset.state = "receiving";
  });
  declineButton.addEventListener("click", () => {
    downloadButton.disabled = declineButton.disabled = true;
    finished = true;
    reply(0, { go: false });
    offer.hidden = true;
    say("You declined the file.");
    document.body.dataset.state = "declined";
  });
}

run().catch((error: unknown) =>
  fail(`Something went wrong: ${error instanceof Error ? error.message : String(error)}`),
);
