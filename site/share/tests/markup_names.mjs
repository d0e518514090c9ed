// The share-link page in Debian's Chromium, offered files whose names are
// markup, script links and bidirectional controls: the name shows as it
// came, as text, no element or script comes out of it, and the file still
// saves. The page is the built one; the PC is played by this script — the
// rendezvous service through the page's requests, the data channel through
// a stand-in of the browser's peer connection — sealing with the page's own
// derivations.
//
//   node markup_names.mjs <derive bundle (ESM)> <page folder> <screenshot folder>
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const [deriveBundle, dist, out] = process.argv.slice(2);
const derive = await import(pathToFileURL(deriveBundle).href);
mkdirSync(out, { recursive: true });

const ORIGIN = "http://share.test";
const NAMES = {
  markup: "<img src=x onerror=window.__pwned=1><svg onload=window.__pwned=2><b data-injected=1>b.txt",
  link: 'javascript:window.__pwned=3 <a href="javascript:window.__pwned=4">a</a>.txt',
  bidi: "invoice\u202Efdp.exe\u202C \u2067x\u2069.pdf",
};

let failures = 0;
const check = (name, ok, detail = "") => {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : `: ${detail}`}`);
  if (!ok) failures++;
};

const text = new TextEncoder();
const base64 = (bytes) => Buffer.from(bytes).toString("base64").replace(/=+$/, "");

// The browser's peer connection and data channel, as far as the page uses
// them; the script hands the channel its messages through window.__deliver.
function standInPeerConnection() {
  class Channel extends EventTarget {
    binaryType = "arraybuffer";
    sent = [];
    send(data) {
      this.sent.push(Array.from(new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength)));
    }
  }
  class PeerConnection extends EventTarget {
    iceGatheringState = "complete";
    connectionState = "connected";
    localDescription = null;
    createDataChannel() {
      this.channel = new Channel();
      window.__channel = this.channel;
      return this.channel;
    }
    async createOffer() {
      return { type: "offer", sdp: "v=0\r\n" };
    }
    async setLocalDescription(description) {
      this.localDescription = description;
    }
    async setRemoteDescription(description) {
      window.__answered = description.sdp;
    }
    close() {}
  }
  window.RTCPeerConnection = PeerConnection;
  window.__deliver = (bytes) =>
    window.__channel.dispatchEvent(new MessageEvent("message", { data: new Uint8Array(bytes).buffer }));
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  for (const [label, name] of Object.entries(NAMES)) {
    const secret = {
      id: createHash("md5").update(label).digest("hex"),
      key: createHash("sha256").update(label).digest(),
    };
    const link = `${ORIGIN}/r/#2.${secret.id}.${Buffer.from(secret.key).toString("base64url")}`;
    const key = derive.cipherKey(secret);
    const boxes = derive.mailboxes(secret);
    const content = text.encode(`contents of ${label}`);
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(standInPeerConnection);
    let offered = false;
    await page.route(`${ORIGIN}/**`, async (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === "/r/config.json") return route.fulfill({ json: { rendezvous: `${ORIGIN}/rv` } });
      if (url.pathname === "/rv/v1/send") {
        offered = JSON.parse(route.request().postData()).mailbox === boxes.offerMailbox;
        return route.fulfill({ json: {} });
      }
      if (url.pathname === "/rv/v1/poll") {
        const answer = derive.sealSignal(
          key,
          boxes.answerMailbox,
          text.encode(JSON.stringify({ sdp: "v=0\r\nanswer" })),
        );
        return route.fulfill({ json: { messages: [{ body: base64(answer) }] } });
      }
      const file = url.pathname.replace(/^\/r\//, "") || "index.html";
      const types = { "index.html": "text/html", "share.js": "text/javascript", "share.css": "text/css" };
      if (!(file in types)) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({ contentType: types[file], body: readFileSync(join(dist, file)) });
    });
    try {
      await page.goto(link);
      await page.waitForFunction(() => window.__answered !== undefined, null, { timeout: 30_000 });
      check(`${label}: the offer went to its mailbox`, offered);
      const header = { v: 1, name, size: content.length, chunks: 1, mime: "text/html" };
      const frame = (sequence, plain) => Array.from(derive.sealFrame(key, derive.TO_BROWSER, sequence, plain));
      await page.evaluate((bytes) => window.__deliver(bytes), frame(0, text.encode(JSON.stringify(header))));
      await page.waitForFunction(() => document.body.dataset.state === "offered", null, { timeout: 10_000 });
      const shown = await page.evaluate(() => document.getElementById("name").textContent);
      check(`${label}: the name shows as it came`, shown === name, JSON.stringify(shown));
      const injected = await page.evaluate(() => {
        const found = [
          ...document.querySelectorAll("[data-injected], img, svg, a, script:not([src]), iframe, object, embed"),
        ].map((el) => el.outerHTML.slice(0, 80));
        for (const el of document.querySelectorAll("*")) {
          for (const attr of el.getAttributeNames()) if (attr.startsWith("on")) found.push(`${el.tagName} ${attr}`);
        }
        if (window.__pwned !== undefined) found.push(`a script ran: ${window.__pwned}`);
        return found;
      });
      check(`${label}: nothing came out of the name`, injected.length === 0, injected.join(" | "));
      const nameElements = await page.evaluate(() => document.getElementById("name").childElementCount);
      check(`${label}: the name is one text`, nameElements === 0, String(nameElements));
      await page.screenshot({ path: join(out, `share-markup-${label}.png`) });

      const downloading = page.waitForEvent("download", { timeout: 30_000 });
      await page.click("#download");
      await page.waitForFunction(() => window.__channel.sent.length >= 1);
      await page.evaluate((bytes) => window.__deliver(bytes), frame(1, content));
      const digest = createHash("sha256").update(content).digest("hex");
      await page.evaluate(
        (bytes) => window.__deliver(bytes),
        frame(2, text.encode(JSON.stringify({ done: true, sha256: digest }))),
      );
      const download = await downloading;
      const state = await page.evaluate(() => document.body.dataset.state);
      check(`${label}: saved`, state === "saved", state);
      check(`${label}: still nothing ran`, await page.evaluate(() => window.__pwned === undefined));
      check(
        `${label}: saved under a name of its own`,
        download.suggestedFilename().length > 0,
        download.suggestedFilename(),
      );
      check(`${label}: no script error`, errors.length === 0, errors.join(" | "));
    } catch (e) {
      check(`${label}: ran to its end`, false, String(e?.stack ?? e));
    } finally {
      await context.close();
    }
  }
} finally {
  await browser.close();
}
console.log(failures === 0 ? "all cases passed" : `${failures} checks failed`);
process.exit(failures === 0 ? 0 : 1);
