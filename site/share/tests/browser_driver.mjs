// Debian's Chromium, headless, driven through the share-link page's own
// buttons. One browser for every link; JSON lines in and out:
//   in  {"open": url, "shot": png path or null}    out {"state": "offered"|"error", "name", "status"}
//   in  {"do": "download"|"decline"|"wait"}        out {"state", "status", "received", "sha256"?, "bytes"?}
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [downloads, spki] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    `--ignore-certificate-errors-spki-list=${spki}`,
    // Host candidates as addresses: the PC's stack resolves no mDNS names.
    '--disable-features=WebRtcHideLocalIpsWithMdns',
  ],
});
const context = await browser.newContext({ acceptDownloads: true });
const LIMIT = 180_000;
const out = (v) => process.stdout.write(JSON.stringify(v) + '\n');

async function view(page) {
  return page.evaluate(() => ({
    state: document.body.dataset.state ?? '',
    name: document.getElementById('name').textContent,
    status: document.getElementById('status').textContent,
    received: Number(document.body.dataset.received ?? 0),
  }));
}

async function until(page, states) {
  await page.waitForFunction((s) => s.includes(document.body.dataset.state), states, { timeout: LIMIT });
  return view(page);
}

let page;
let saved = 0;
for await (const line of createInterface({ input: process.stdin })) {
  const msg = JSON.parse(line);
  try {
    if (msg.open) {
      if (page) await page.close();
      page = await context.newPage();
      await page.goto(msg.open);
      const seen = await until(page, ['offered', 'error']);
      if (msg.shot) await page.screenshot({ path: msg.shot });
      out(seen);
    } else if (msg.do === 'download') {
      const downloading = page.waitForEvent('download', { timeout: LIMIT }).catch(() => null);
      await page.click('#download');
      const end = await until(page, ['saved', 'error']);
      if (end.state === 'saved') {
        const download = await downloading;
        const path = join(downloads, `saved-${++saved}`);
        await download.saveAs(path);
        const bytes = readFileSync(path);
        end.sha256 = createHash('sha256').update(bytes).digest('hex');
        end.bytes = bytes.length;
        end.file_name = download.suggestedFilename();
      }
      out(end);
    } else if (msg.do === 'decline') {
      await page.click('#decline');
      out(await until(page, ['declined', 'error']));
    } else if (msg.do === 'wait') {
      out(await until(page, ['saved', 'error']));
    }
  } catch (e) {
    out({ state: 'driver-failed', status: String(e) });
  }
}
await browser.close();
