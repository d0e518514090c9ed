// The web UI's two busiest views at the node's limits, in Debian's Chromium
// with the preview client, the page served by the browser tests' server;
// each beside plain markup doing the same in the same run. Prints the
// figures and their ratios; never asserts them.
//
//   node ui_page_bench.mjs <page server> [--seconds 30] [--profile DIR] [dock] [history]
//
// --profile DIR keeps a CPU profile of each timed part (DIR/*.cpuprofile,
// for Chromium's DevTools) and prints the functions that took most of it.
//
// "dock": 30 transfers, each reporting transfer_progress ten times a second
// for the given seconds, played through the preview client's node events
// into the app's state holder and its dock, beside the same events written
// into a plain table of 30 rows in the same page: the renderer's main-thread
// time of each (the protocol's Performance.getMetrics) and its longest task
// (a trace), with the tasks over 50 ms the page saw.
// "history": 1,000 records of 200 files each, shaped as the node keeps
// them, on the history page: the click on History to the list painted, and
// each keystroke of a word typed into the search box to the list painted,
// beside the same rows set as static markup by the same key in a blank page.
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { launchChromium, startPageServer } from "../desktop/ui/tests/browser/page_server.mjs";

const args = process.argv.slice(2);
const serverPath = args.shift();
let seconds = 30;
let profileDir = null;
const parts = [];
while (args.length) {
  const a = args.shift();
  if (a === "--seconds") seconds = Number(args.shift());
  else if (a === "--profile") profileDir = args.shift();
  else parts.push(a);
}
const only = new Set(parts.length ? parts : ["dock", "history"]);

const ROWS = 30;
const RECORDS = 1000;
const FILES = 200;
const WORD = "report";
const ROUNDS = 3;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(x < 10 ? 1 : 0)} ms`;

// With --profile: `act` under the page's sampling profiler, the profile
// kept as DIR/<name>.cpuprofile and its heaviest functions printed.
async function profiled(cdp, name, act) {
  if (!profileDir) return act();
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const result = await act();
  const { profile } = await cdp.send("Profiler.stop");
  mkdirSync(profileDir, { recursive: true });
  writeFileSync(path.join(profileDir, `${name}.cpuprofile`), JSON.stringify(profile));
  const self = new Map();
  const gaps = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i + 1] ?? 0) / 1000);
  });
  const total = [...self.entries()].filter(([k]) => !k.startsWith("(idle)")).reduce((s, [, v]) => s + v, 0);
  console.log(`  profile ${name}: ${ms(total)} sampled busy; heaviest by self time:`);
  for (const [key, took] of [...self.entries()].filter(([k]) => !k.startsWith("(idle)")).sort((a, b) => b[1] - a[1])
    .slice(0, 12)) console.log(`    ${ms(took)} ${key}`);
  return result;
}

// ---- the transfer dock -----------------------------------------------------

// In the page: 30 transfers and the timers that report them, each row on a
// tick of its own so that events arrive one task each, as the shell's do.
// Played as "vhb-demo-node-event" into the app, or as "bench-table" into the
// plain table, which writes the same figures into its cells.
function installDockDriver(rows) {
  const MB = 1_000_000;
  const PHONE = "GLXY1-00000-GALAXY-S2600-DEMO0-0";
  const LAPTOP = "LPTP1-00000-MYLAP-TOP00-DEMO0-0";
  const files = ["IMG_20260412_101233.jpg", "VID_20260412_101500.mp4", "quarterly-report.pdf", "project-backup.zip",
    "holiday-2026.mov", "slides-final.pptx"];
  let seed = 7;
  const rand = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648);
  const transfers = Array.from({ length: rows }, (_, i) => ({
    transfer_id: `b3c0ffee-0000-4000-8000-${String(i).padStart(12, "0")}`, peer: i % 3 ? PHONE : LAPTOP,
    direction: i % 2 ? "send" : "receive", file: i, files_done: 0, files_total: 1 + (i % 5) * 40,
    bytes_done: 0, bytes_total: 8_000 * MB + i * 37 * MB, bytes_per_sec: (20 + (i % 7) * 6) * MB,
  }));
  const step = (t) => {
    t.bytes_per_sec = Math.round(t.bytes_per_sec * (0.9 + 0.2 * rand()));
    t.bytes_done = Math.min(t.bytes_total - 1, t.bytes_done + Math.round(t.bytes_per_sec / 10));
    // A file of a many-file transfer ends every two seconds or so.
    if (t.files_total > 1 && rand() < 0.05) t.files_done = Math.min(t.files_total - 1, t.files_done + 1);
    return { event: "transfer_progress", transfer_id: t.transfer_id, peer: t.peer, direction: t.direction,
      current_file: t.files_total > 1 ? `part-${t.files_done + 1}-${files[t.file % files.length]}` : files[t.file % files.length],
      files_done: t.files_done, files_total: t.files_total, bytes_done: t.bytes_done, bytes_total: t.bytes_total,
      resumed_from: t.file % 4 === 0 ? 512 * MB : 0, bytes_per_sec: t.bytes_per_sec };
  };

  // The anchor: a table of plain rows, each event written into its cells.
  const table = document.createElement("table");
  table.style.cssText = "position:fixed;left:260px;top:16px;width:520px;font:12px sans-serif;background:#fff;" +
    "border-collapse:collapse;z-index:2147483647";
  const cells = new Map();
  const rowOf = (e) => {
    let row = cells.get(e.transfer_id);
    if (!row) {
      const tr = table.insertRow(0);
      const td = () => tr.insertCell();
      row = { name: td(), pct: td(), bar: document.createElement("span"), sizes: td(), rate: td() };
      const bar = td();
      bar.style.cssText = "width:120px";
      row.bar.style.cssText = "display:block;height:4px;background:#36c";
      bar.append(row.bar);
      cells.set(e.transfer_id, row);
    }
    return row;
  };
  const mb = (n) => `${(n / MB).toFixed(1)} MB`;
  addEventListener("bench-table", (ev) => {
    const e = ev.detail;
    const row = rowOf(e);
    const pct = e.bytes_total > 0 ? Math.min(100, (e.bytes_done * 100) / e.bytes_total) : 100;
    row.name.textContent = `${e.direction === "send" ? "↑" : "↓"} ${e.current_file}`;
    row.pct.textContent = `${Math.floor(pct)}%`;
    row.bar.style.width = `${pct}%`;
    row.sizes.textContent = `${mb(e.bytes_done)} / ${mb(e.bytes_total)}`;
    row.rate.textContent = `${mb(e.bytes_per_sec)}/s ${Math.ceil((e.bytes_total - e.bytes_done) / e.bytes_per_sec)} s`;
  });

  const long = [];
  new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)))
    .observe({ type: "longtask" });

  let eventName = null;
  const play = (t) => dispatchEvent(new CustomEvent(eventName, { detail: step(t) }));
  // Every row shows, then the page settles for a second.
  window.__dockStart = (name) => {
    eventName = name;
    if (name === "bench-table") document.body.append(table);
    transfers.forEach(play);
    return new Promise((resolve) => setTimeout(resolve, 1000));
  };
  window.__dockRun = (runMs) => new Promise((resolve) => {
    const timers = [];
    let sent = 0;
    long.length = 0;
    performance.mark("bench-run-start");
    const starts = transfers.map((t, i) => setTimeout(() => {
      const fire = () => {
        play(t);
        sent++;
      };
      fire();
      timers.push(setInterval(fire, 100));
    }, (i * 100) / rows));
    setTimeout(() => {
      starts.forEach(clearTimeout);
      timers.forEach(clearInterval);
      performance.mark("bench-run-end");
      resolve({ sent, long: [...long] });
    }, runMs);
  });
}

// The longest task of the renderer's main thread in a trace (the thread
// that worked most), in wall time and on the thread's own clock, which a
// busy machine's other work does not stretch.
function longestTask(trace) {
  const events = JSON.parse(trace.toString("utf8")).traceEvents;
  // The run's own span, between the marks the page set: the protocol's
  // work of starting and stopping the trace stays out.
  const mark = (name) => events.find((e) => e.name === name)?.ts;
  const [from, to] = [mark("bench-run-start") ?? -Infinity, mark("bench-run-end") ?? Infinity];
  const mains = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain")
    .map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== "X" || !/RunTask$/.test(e.name) || !mains.has(`${e.pid}:${e.tid}`)) continue;
    if (e.ts < from || e.ts + e.dur > to) continue;
    const t = byThread.get(`${e.pid}:${e.tid}`) ?? { total: 0, wall: 0, thread: 0 };
    t.total += e.dur;
    t.wall = Math.max(t.wall, e.dur);
    t.thread = Math.max(t.thread, e.tdur ?? e.dur);
    byThread.set(`${e.pid}:${e.tid}`, t);
  }
  const busiest = [...byThread.values()].sort((a, b) => b.total - a.total)[0] ?? { wall: 0, thread: 0 };
  return { wall: busiest.wall / 1000, thread: busiest.thread / 1000 };
}

async function dockBench(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 780 }, locale: "en", colorScheme: "light" });
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
  // The preview's start-up events have arrived (the inbox badge shows them).
  await page.locator(".badge").first().waitFor({ timeout: 30_000 });
  await page.evaluate(installDockDriver, ROWS);
  const cdp = await context.newCDPSession(page);
  // Time on the thread's own clock: a busy machine's other work stays out.
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics
    .map((m) => [m.name, m.value]));
  const run = async (eventName) => {
    await page.evaluate((name) => window.__dockStart(name), eventName);
    await browser.startTracing(page, { categories: ["toplevel", "blink.user_timing"] });
    const before = await metrics();
    const { sent, long } = await profiled(cdp, `dock-${eventName}`,
      () => page.evaluate((runMs) => window.__dockRun(runMs), seconds * 1000));
    const after = await metrics();
    const longest = longestTask(await browser.stopTracing());
    const spent = (name) => after[name] - before[name];
    return { sent, long, longest, task: spent("TaskDuration"), script: spent("ScriptDuration"),
      layout: spent("LayoutDuration"), style: spent("RecalcStyleDuration") };
  };
  const table = await run("bench-table");
  const dock = await run("vhb-demo-node-event");
  const shown = await page.locator(".dock-row.active").count();
  await context.close();

  console.log(`transfer dock: ${ROWS} transfers, each reporting progress ten times a second for ${seconds} s` +
    ` (load average ${loadavg().map((x) => x.toFixed(2)).join(" ")})`);
  const line = (name, r) => console.log(`  ${name}: main thread ${r.task.toFixed(2)} s (script ${r.script.toFixed(2)} s,` +
    ` layout ${r.layout.toFixed(2)} s, style ${r.style.toFixed(2)} s), longest task ${ms(r.longest.wall)}` +
    ` (${ms(r.longest.thread)} on the thread's clock), ${r.long.length} over 50 ms; ${r.sent} events`);
  line("plain table of 30 rows, same page", table);
  line(`the dock through the state holder (${shown} active rows)`, dock);
  console.log(`  dock / table: ${(dock.task / table.task).toFixed(2)}x main-thread time (goal 1.5x or less),` +
    ` longest task ${ms(dock.longest.wall)}, ${ms(dock.longest.thread)} on the thread's clock (goal 50 ms or less)`);
}

// ---- the history page ------------------------------------------------------

// In the page: a thousand records newest first, as the node lists them
// (ids, 26-character device ids, every key but a missing error), each with
// the most files a record keeps, from a few kinds of transfer.
function buildHistory({ count, files, nowSecs }) {
  let seed = 0x2545f491;
  const rand = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4_294_967_296;
  };
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const hex = (n) => Array.from({ length: n }, () => Math.floor(rand() * 16).toString(16)).join("");
  const B32 = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const deviceId = () => B32[Math.floor(rand() * 8)] + Array.from({ length: 25 }, () => pick(B32)).join("");
  const peers = { phone: ["Galaxy S26", deviceId()], pixel: ["Pixel 10", deviceId()], laptop: ["My-Laptop", deviceId()],
    office: ["Office-PC", deviceId()] };
  const pad = (n, w = 2) => String(n).padStart(w, "0");
  const stamp = (secs, sep) => {
    const d = new Date(secs * 1000);
    return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}${sep}${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
  };
  const projects = ["Apollo", "Birch", "Cobalt", "Delta-2027", "Ember", "Fjord"];
  const docWords = ["report", "invoice", "minutes", "budget", "contract", "proposal", "slides", "notes"];
  const docExt = ["pdf", "docx", "xlsx", "pptx", "hwpx"];
  const artists = ["Aurora Lane", "The Quiet Hours", "Min-ji Park", "Northbound"];
  const kinds = [
    { dir: "receive", peer: "phone", file: (at, i) => {
      const name = `IMG_${stamp(at - i * 7, "_")}.jpg`;
      return [name, `C:\\Users\\me\\Downloads\\Vantler\\Galaxy S26\\DCIM\\Camera\\${name}`, 1_800_000 + Math.floor(rand() * 4_500_000)];
    } },
    { dir: "receive", peer: "pixel", file: (at, i) => {
      const name = `Screenshot_${stamp(at - i * 31, "-")}.png`;
      return [name, `C:\\Users\\me\\Downloads\\Vantler\\Pixel 10\\Pictures\\Screenshots\\${name}`, 300_000 + Math.floor(rand() * 900_000)];
    } },
    { dir: "receive", peer: "phone", file: (at, i) => {
      const name = `VID_${stamp(at - i * 95, "_")}.mp4`;
      return [name, `C:\\Users\\me\\Downloads\\Vantler\\Galaxy S26\\DCIM\\Camera\\${name}`, 40_000_000 + Math.floor(rand() * 400_000_000)];
    } },
    { dir: "send", peer: "laptop", file: (_at, i, r) => {
      const name = `${pick(docWords)}-${r.project.toLowerCase()}-${pad(i, 3)}.${pick(docExt)}`;
      return [name, `C:\\Users\\me\\Documents\\Projects\\${r.project}\\${name}`, 40_000 + Math.floor(rand() * 3_000_000)];
    } },
    { dir: "send", peer: "phone", file: (_at, i, r) => {
      const name = `${pad(i % 14 + 1)} - Track ${i + 1}.flac`;
      return [name, `D:\\Music\\${r.artist}\\Album ${1 + (i / 14 | 0)}\\${name}`, 18_000_000 + Math.floor(rand() * 30_000_000)];
    } },
    { dir: "send", peer: "office", file: (_at, i, r) => {
      const name = `module_${pad(i, 3)}.ts`;
      return [name, `C:\\Users\\me\\src\\${r.project.toLowerCase()}\\src\\lib\\${name}`, 2_000 + Math.floor(rand() * 40_000)];
    } },
  ];
  const span = 179 * 86_400;
  const records = [];
  for (let n = 0; n < count; n++) {
    const kind = pick(kinds);
    const finished = nowSecs - 300 - Math.floor((n * span) / count) - Math.floor(rand() * 60);
    const r = { project: pick(projects), artist: pick(artists) };
    const list = Array.from({ length: files }, (_, i) => {
      const [name, path, size] = kind.file(finished, i, r);
      return { name, path, size };
    });
    const more = rand() < 0.3 ? Math.floor(rand() * 1200) : 0;
    const listed = list.reduce((s, f) => s + f.size, 0);
    const roll = rand();
    const status = roll < 0.92 ? "done" : roll < 0.97 ? "failed" : "cancelled";
    const [peer_name, peer] = peers[kind.peer];
    const record = { id: `h-${hex(16)}`, transfer_id: kind.dir === "send" ? `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`
      : hex(32), direction: kind.dir, peer, peer_name, files: list, file_count: files + more,
      bytes: listed + Math.round((more * listed) / files), status };
    if (status === "failed") record.error = pick(["connection lost", "the device went away", "no space left on the device"]);
    record.started_at = finished - 20 - Math.floor(rand() * 900);
    record.finished_at = finished;
    record.resumed_bytes = rand() < 0.1 ? Math.floor(listed / 3) : 0;
    records.push(record);
  }
  window.__benchRecords = records;
  dispatchEvent(new CustomEvent("vhb-demo-history", { detail: records }));
}

// In the page: the time from an input event (its own time stamp) to the
// frame painted once the list shows the rows wanted: `rows` rows (the
// count the page gives, its first row `first`: the page renders only the
// rows in view, the static markup all of them), and the first highlighted
// term `mark` when one is wanted.
function installMeasure() {
  window.__arm = (type, want) => {
    let startedAt = null;
    addEventListener(type, (e) => {
      startedAt = e.timeStamp;
    }, { capture: true, once: true });
    const shows = () => {
      const rows = document.querySelectorAll(".hist-row");
      if (want.rows === 0) return rows.length === 0;
      if (rows[0]?.dataset.histRow !== want.first) return false;
      // The static markup has no count: all its rows are there.
      const summary = document.querySelector(".hist-summary");
      if (!summary) return rows.length === want.rows;
      return Number(summary.textContent.split(" ")[0].replace(/[^0-9]/g, "")) === want.rows;
    };
    const ready = () => {
      if (startedAt === null || !shows()) return false;
      return !want.mark || document.querySelector(".hist-row mark")?.textContent.toLowerCase() === want.mark;
    };
    window.__measured = new Promise((resolve, reject) => {
      const observer = new MutationObserver(() => {
        if (!ready()) return;
        observer.disconnect();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now() - startedAt);
          channel.port2.postMessage(null);
        });
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      setTimeout(() => reject(new Error(`the list never showed ${want.rows} rows: ` +
        `${document.querySelectorAll(".hist-row").length}`)), 60_000);
    });
    window.__measured.catch(() => {});
  };
  // The rows and highlight a query should give, by the record's search text.
  window.__want = (query) => {
    const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
    const records = window.__benchRecords ?? [];
    const text = (r) => [r.peer_name, ...r.files.map((f) => `${f.name} ${f.path}`)].join("\n").toLowerCase();
    const hits = records.filter((r) => terms.every((t) => text(r).includes(t)));
    const shows = (r) => `${r.files[0]?.name ?? ""}\n${r.peer_name}`.toLowerCase().includes(terms.at(-1));
    return { rows: hits.length, first: hits[0]?.id, mark: terms.length === 1 && hits.some(shows) ? terms[0] : null };
  };
  // The whole list as the page would render it without leaving any row out:
  // each day's rows gathered while the page scrolls through it, for the
  // static markup of the same rows.
  window.__fullListMarkup = async () => {
    const scroller = document.querySelector("main");
    const list = document.querySelector(".hist-sections");
    if (!list) return "";
    const sections = [...list.querySelectorAll(".hist-section")].map((section) => ({
      label: section.getAttribute("aria-label"), head: section.querySelector(".hist-day").outerHTML, rows: new Map(),
    }));
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    scroller.scrollTop = 0;
    for (;;) {
      await frame();
      list.querySelectorAll(".hist-section").forEach((section, k) => {
        for (const row of section.querySelectorAll("[data-hist-row]")) sections[k].rows.set(row.dataset.histRow, row.outerHTML);
      });
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
      scroller.scrollTop += scroller.clientHeight;
    }
    scroller.scrollTop = 0;
    await frame();
    return `<div class="hist-sections">${sections.map((s) => `<section aria-label="${s.label}" class="hist-section">` +
      `${s.head}<ul class="hist-list card">${[...s.rows.values()].join("")}</ul></section>`).join("")}</div>`;
  };
}

async function historyBench(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 780 }, locale: "en", colorScheme: "light" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${origin}/`);
  await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
  await page.locator(".badge").first().waitFor({ timeout: 30_000 });
  await page.evaluate(buildHistory, { count: RECORDS, files: FILES, nowSecs: Math.floor(Date.now() / 1000) });
  await page.evaluate(installMeasure);

  // The blank page: the app's styles and a box of the list's width, whose
  // key puts the next markup in place.
  const blank = await context.newPage();
  const timed = async (on, type, want, act) => {
    await on.bringToFront();
    await on.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await on.evaluate(([t, w]) => window.__arm(t, w), [type, want]);
    await act();
    return on.evaluate(() => window.__measured);
  };
  const listMarkup = () => page.evaluate(() => window.__fullListMarkup());
  const staticMs = async (type, before, after, want) => {
    await blank.evaluate(([b, a]) => {
      document.getElementById("list").innerHTML = b;
      window.__next = a;
    }, [before, after]);
    return timed(blank, type, want, () => (type === "click" ? blank.click("#go") : blank.locator("#q").press(WORD[0])));
  };

  const all = await page.evaluate(() => window.__want(""));
  const history = page.locator(".nav-item", { hasText: "History" }).first();
  const cdp = await context.newCDPSession(page);
  const loads = [await profiled(cdp, "history-load", () => timed(page, "click", all, () => history.click()))];
  const full = await listMarkup();
  const look = await page.evaluate(() => ({
    css: [...document.styleSheets].map((s) => [...s.cssRules].map((r) => r.cssText).join("\n")).join("\n"),
    theme: document.documentElement.getAttribute("data-theme") ?? "light",
    width: document.querySelector(".hist-sections").getBoundingClientRect().width,
  }));
  await blank.setContent(`<!doctype html><html lang="en" data-theme="${look.theme}"><head><style>${look.css}</style></head>` +
    `<body><input id="q"><button id="go">go</button><div class="hist-page" style="width:${look.width}px">` +
    `<div id="list"></div></div></body></html>`);
  await blank.evaluate(installMeasure);
  await blank.evaluate(() => {
    const next = () => {
      document.getElementById("list").innerHTML = window.__next;
    };
    document.getElementById("q").addEventListener("keydown", next);
    document.getElementById("go").addEventListener("click", next);
  });
  const loadsStatic = [await staticMs("click", "", full, all)];

  // Each round opens the page afresh (the records it loads are new, so the
  // first letter finds nothing made for them yet) and types the word letter
  // by letter; the markup each letter leaves is kept from the first round.
  const box = page.locator("input.hist-search");
  const steps = [...WORD].map((_, i) => ({ query: WORD.slice(0, i + 1), app: [], blank: [] }));
  for (let round = 0; round < ROUNDS; round++) {
    if (round > 0) {
      await page.locator(".nav-item.device").first().click();
      await page.locator(".hist-page").waitFor({ state: "detached" });
      loads.push(await timed(page, "click", all, () => history.click()));
      loadsStatic.push(await staticMs("click", "", full, all));
    }
    let before = full;
    for (const step of steps) {
      const want = await page.evaluate((q) => window.__want(q), step.query);
      step.rows = want.rows;
      const key = () => timed(page, "keydown", want, () => box.press(step.query.at(-1)));
      step.app.push(await (round === 0 ? profiled(cdp, `history-key-${step.query}`, key) : key()));
      step.markup ??= await listMarkup();
      step.blank.push(await staticMs("keydown", before, step.markup, want));
      before = step.markup;
    }
  }
  await context.close();

  const load = median(loads);
  const loadStatic = median(loadsStatic);
  const loadAverage = loadavg().map((x) => x.toFixed(2)).join(" ");
  console.log(`history page: ${RECORDS} records of ${FILES} files each, medians of ${ROUNDS} openings` +
    ` (load average ${loadAverage})`);
  console.log(`  load, History clicked to ${all.rows} rows painted: ${ms(load)}` +
    ` (the same rows as static markup in a blank page: ${ms(loadStatic)}, ${(load / loadStatic).toFixed(2)}x;` +
    " goal 1.5x or less)");
  console.log("  a keystroke to the list painted, the first after the load first, beside the same final rows as" +
    " static markup in a blank page:");
  let worst = 0;
  let slowest = 0;
  for (const step of steps) {
    const a = median(step.app);
    const b = median(step.blank);
    worst = Math.max(worst, a / b);
    slowest = Math.max(slowest, a);
    console.log(`    "${step.query}" (${step.rows} rows): ${ms(a)}, static ${ms(b)}, ${(a / b).toFixed(2)}x`);
  }
  console.log(`  slowest keystroke: ${ms(slowest)} (goal 100 ms or less); worst keystroke / static: ${worst.toFixed(2)}x`);
  if (errors.length) console.log(`  script errors: ${errors.join(" | ")}`);
}

const { server, origin } = await startPageServer(serverPath);
const browser = await launchChromium();
try {
  if (only.has("dock")) await dockBench(browser, origin);
  if (only.has("history")) await historyBench(browser, origin);
} finally {
  await browser.close();
  server.kill();
}
