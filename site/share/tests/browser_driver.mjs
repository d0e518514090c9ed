// Debian's Chromium, headless, driven through the share-link page's own
// buttons. One browser for every link; JSON lines in and out:
//   in  {"open": url, "shot": png path or null}    out {"state": "offered"|"error", "name", "status"}
//   in  {"do": "download"|"decline"|"wait"}        out {"state", "status", "received", "sha256"?, "bytes"?, "ms"}
// For the share benchmark, on pages of the same origin without a link:
//   in  {"raw_offer": url}                          out {"sdp": the page's offer}
//   in  {"raw_answer": sdp, "bytes": n}             out {"ms": from the page's first message to the n-th byte}
//   in  {"pair": url, "bytes": n, "message": m}     out {"ms"}: n bytes in messages of m between two pages
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const [downloads, spki] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    `--ignore-certificate-errors-spki-list=${spki}`,
    // Host candidates as addresses: the PC's stack resolves no mDNS names.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
  ],
});
const context = await browser.newContext({ acceptDownloads: true });
const LIMIT = 180_000;
const out = (v) => process.stdout.write(JSON.stringify(v) + "\n");

async function view(page) {
  return page.evaluate(() => ({
    state: document.body.dataset.state ?? "",
    name: document.getElementById("name").textContent,
    status: document.getElementById("status").textContent,
    received: Number(document.body.dataset.received ?? 0),
  }));
}

async function until(page, states) {
  await page.waitForFunction((s) => s.includes(document.body.dataset.state), states, { timeout: LIMIT });
  return view(page);
}

let page;
let saved = 0;

// The page's offer once its candidates are gathered; the peer connection
// and its channel stay in the page as window.bench.
const OFFER = async () => {
  const pc = new RTCPeerConnection({ iceServers: [] });
  const channel = pc.createDataChannel("file", { ordered: true });
  channel.binaryType = "arraybuffer";
  window.bench = { pc, channel };
  await pc.setLocalDescription(await pc.createOffer());
  if (pc.iceGatheringState !== "complete") {
    await new Promise((done) =>
      pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && done()),
    );
  }
  return pc.localDescription.sdp;
};

// Raw messages from the PC: one message asks for them, one more says all arrived.
const RAW = async ([sdp, bytes]) => {
  const { pc, channel } = window.bench;
  await pc.setRemoteDescription({ type: "answer", sdp });
  if (channel.readyState !== "open") await new Promise((open) => channel.addEventListener("open", open));
  return new Promise((done, failed) => {
    let received = 0;
    let started = 0;
    channel.addEventListener("close", () => failed(new Error(`the channel closed after ${received} bytes`)));
    pc.addEventListener("connectionstatechange", () => {
      if (["failed", "disconnected"].includes(pc.connectionState))
        failed(new Error(`${pc.connectionState} after ${received} bytes`));
    });
    channel.addEventListener("message", (event) => {
      received += event.data.byteLength;
      if (received >= bytes) {
        const ms = performance.now() - started;
        channel.send(new Uint8Array([1]));
        done(ms);
      }
    });
    started = performance.now();
    channel.send(new Uint8Array([0]));
  });
};

// Page to page: the answering page counts the bytes; the offering page
// sends while no more than `high` bytes wait and resumes at `low`.
const ANSWER = async (sdp) => {
  const pc = new RTCPeerConnection({ iceServers: [] });
  const bench = { pc, received: 0, wanted: Infinity, arrived: () => {} };
  window.bench = bench;
  pc.addEventListener("datachannel", ({ channel }) => {
    channel.binaryType = "arraybuffer";
    channel.addEventListener("message", (event) => {
      bench.received += event.data.byteLength;
      if (bench.received >= bench.wanted) bench.arrived();
    });
  });
  await pc.setRemoteDescription({ type: "offer", sdp });
  await pc.setLocalDescription(await pc.createAnswer());
  if (pc.iceGatheringState !== "complete") {
    await new Promise((done) =>
      pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && done()),
    );
  }
  return pc.localDescription.sdp;
};
const ARRIVED = (bytes) =>
  new Promise((done) => {
    window.bench.wanted = bytes;
    window.bench.arrived = done;
    if (window.bench.received >= bytes) done();
  });
const CONNECT = async (sdp) => {
  const { pc, channel } = window.bench;
  await pc.setRemoteDescription({ type: "answer", sdp });
  if (channel.readyState !== "open") await new Promise((open) => channel.addEventListener("open", open));
  channel.bufferedAmountLowThreshold = 1024 * 1024;
};
const SEND = ([bytes, size]) => {
  const { channel } = window.bench;
  const high = 4 * 1024 * 1024;
  const block = new Uint8Array(size).fill(0x5a);
  window.bench.sending = (async () => {
    for (let sent = 0; sent < bytes; sent += size) {
      if (channel.bufferedAmount > high)
        await new Promise((low) => channel.addEventListener("bufferedamountlow", low, { once: true }));
      channel.send(block.subarray(0, Math.min(size, bytes - sent)));
    }
  })();
};

let raw;
let pairContext;
for await (const line of createInterface({ input: process.stdin })) {
  const msg = JSON.parse(line);
  try {
    if (msg.open) {
      if (page) await page.close();
      page = await context.newPage();
      await page.goto(msg.open);
      const seen = await until(page, ["offered", "error"]);
      if (msg.shot) await page.screenshot({ path: msg.shot });
      out(seen);
    } else if (msg.do === "download") {
      const downloading = page.waitForEvent("download", { timeout: LIMIT }).catch(() => null);
      const clicked = performance.now();
      await page.click("#download");
      const end = await until(page, ["saved", "error"]);
      end.ms = performance.now() - clicked;
      if (end.state === "saved") {
        const download = await downloading;
        const path = join(downloads, `saved-${++saved}`);
        await download.saveAs(path);
        const bytes = readFileSync(path);
        end.sha256 = createHash("sha256").update(bytes).digest("hex");
        end.bytes = bytes.length;
        end.file_name = download.suggestedFilename();
      }
      out(end);
    } else if (msg.raw_offer) {
      if (raw) await raw.close();
      raw = await context.newPage();
      await raw.goto(msg.raw_offer);
      out({ sdp: await raw.evaluate(OFFER) });
    } else if (msg.raw_answer) {
      out({ ms: await raw.evaluate(RAW, [msg.raw_answer, msg.bytes]) });
      await raw.close();
      raw = undefined;
    } else if (msg.pair) {
      // The receiving page in a context of its own: a renderer of its own,
      // as a second user's browser would be.
      pairContext ??= await browser.newContext();
      const [sender, receiver] = [await context.newPage(), await pairContext.newPage()];
      await Promise.all([sender.goto(msg.pair), receiver.goto(msg.pair)]);
      const answer = await receiver.evaluate(ANSWER, await sender.evaluate(OFFER));
      await sender.evaluate(CONNECT, answer);
      const arrived = receiver.evaluate(ARRIVED, msg.bytes);
      const started = performance.now();
      await sender.evaluate(SEND, [msg.bytes, msg.message]);
      await arrived;
      out({ ms: performance.now() - started });
      await Promise.all([sender.close(), receiver.close()]);
    } else if (msg.do === "decline") {
      await page.click("#decline");
      out(await until(page, ["declined", "error"]));
    } else if (msg.do === "wait") {
      out(await until(page, ["saved", "error"]));
    }
  } catch (e) {
    out({ state: "driver-failed", status: String(e) });
  }
}
await browser.close();
