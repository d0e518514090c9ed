// The built UI in Debian's Chromium, served from loopback with the window's
// own content policy by the test server: what a user sees, in six languages
// and both themes, and what the policy lets the page do.
//
//   node page_test.mjs <page server> <screenshot folder> [flow...]
//
// Without names everything runs. Named flows (files of flows/ without
// ".mjs") run alone, the page-wide checks only when "page" is named too, so
// that the test runner can run them side by side.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, startPageServer } from "./page_server.mjs";

const [serverPath, out, ...only] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const failures = [];
const check = (name, ok, detail = "") => {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : `: ${detail}`}`);
  if (!ok) failures.push(name);
};

const { server, requests, origin } = await startPageServer(serverPath);
const browser = await launchChromium();

// `init`: [function, argument] run in the page before its own scripts (a
// stand-in for the window's bridge, say).
async function open({ lang = "en", theme = null, width = 1180, query = "", block = null, init = null } = {}) {
  const context = await browser.newContext({ viewport: { width, height: 780 }, locale: lang, colorScheme: "light" });
  if (theme) await context.addInitScript((t) => localStorage.setItem("vhb.theme", t), theme);
  if (init) await context.addInitScript(...init);
  const page = await context.newPage();
  const seen = { requests: [], violations: [], errors: [] };
  page.on("request", (r) => seen.requests.push(r.url()));
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) seen.violations.push(m.text());
  });
  await page.exposeBinding("__violation", (_source, text) => seen.violations.push(text));
  await page.addInitScript(() =>
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violation(`${e.violatedDirective} ${e.blockedURI}`),
    ),
  );
  if (block) await page.route(block, (route) => route.abort());
  await page.goto(`${origin}/${query}`);
  return { context, page, seen };
}

try {
  const shots = [];
  if (only.length === 0 || only.includes("page")) {
    // Each language in both themes, a few pages at a time.
    const views = ["ko", "en", "ja", "zh-CN", "ru", "vi"].flatMap((lang) => [
      [lang, "light"],
      [lang, "dark"],
    ]);
    const shoot = async ([lang, theme]) => {
      const { context, page, seen } = await open({ lang, theme });
      await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
      // The preview's start-up events have arrived: the inbox badge shows.
      await page.locator(".badge").first().waitFor({ timeout: 30_000 });
      check(`${lang} ${theme}: document language`, (await page.getAttribute("html", "lang")) === lang);
      const file = join(out, `page-${lang}-${theme}.png`);
      await page.screenshot({ path: file });
      check(
        `${lang} ${theme}: no request leaves the origin`,
        seen.requests.every((u) => u.startsWith(origin)),
        seen.requests.filter((u) => !u.startsWith(origin)).join(" "),
      );
      check(`${lang} ${theme}: no policy report`, seen.violations.length === 0, seen.violations.join(" | "));
      check(`${lang} ${theme}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
      await context.close();
      return file;
    };
    for (let i = 0; i < views.length; i += 6) shots.push(...(await Promise.all(views.slice(i, i + 6).map(shoot))));

    {
      const { context, page, seen } = await open();
      await page.locator(".nav-item.device").first().waitFor();
      const outcome = await page.evaluate(async () => {
        const script = document.createElement("script");
        script.textContent = "window.__inline = true";
        document.body.appendChild(script);
        const fetched = await fetch("http://192.0.2.1/").then(
          () => "allowed",
          () => "blocked",
        );
        const image = await new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("blocked");
          img.src = "http://192.0.2.1/x.png";
        });
        return { inline: window.__inline === true, fetched, image };
      });
      check("injected inline script blocked", outcome.inline === false);
      check("foreign fetch blocked", outcome.fetched === "blocked");
      check("foreign image blocked", outcome.image === "blocked");
      check(
        "the blocks are the policy's",
        seen.violations.some((v) => v.startsWith("script-src")) &&
          seen.violations.some((v) => v.startsWith("connect-src")) &&
          seen.violations.some((v) => v.startsWith("img-src")),
        seen.violations.join(" | "),
      );
      await context.close();
    }

    {
      const { context, page } = await open({ theme: "dark", block: "**/assets/index-*.js" });
      await page.waitForLoadState("load");
      const painted = await page.evaluate(() => [
        document.documentElement.getAttribute("data-theme"),
        getComputedStyle(document.body).backgroundColor,
      ]);
      check(
        "dark theme before the bundle runs",
        painted[0] === "dark" && painted[1] === "rgb(14, 15, 18)",
        painted.join(" "),
      );
      await page.screenshot({ path: join(out, "page-dark-without-bundle.png") });
      await context.close();
    }

    {
      const { context, page } = await open({ query: "?fresh" });
      await page.getByRole("heading", { level: 1, name: "Welcome to Vantler" }).waitFor();
      await page.waitForTimeout(2500);
      check(
        "?fresh stays on welcome",
        await page.getByRole("heading", { level: 1, name: "Welcome to Vantler" }).isVisible(),
      );
      await page.screenshot({ path: join(out, "page-fresh.png") });
      await context.close();
    }

    {
      const { context, page } = await open({ width: 860 });
      await page.locator(".nav-item.device").first().waitFor();
      const rail = await page.evaluate(() => ({
        width: document.querySelector(".sidebar").getBoundingClientRect().width,
        label: getComputedStyle(document.querySelector(".nav-label")).display,
        dot: getComputedStyle(document.querySelector(".dot")).display,
      }));
      check(
        "860 px gives the rail",
        rail.width === 68 && rail.label === "none" && rail.dot !== "none",
        JSON.stringify(rail),
      );
      await page.screenshot({ path: join(out, "page-rail-860.png") });
      await context.close();
    }
  }

  // Each view's flows: a module in flows/ exporting a function that gets this
  // run's helpers and adds its screenshots to the contact sheet.
  const flowDir = join(dirname(fileURLToPath(import.meta.url)), "flows");
  const flowFiles = (
    existsSync(flowDir)
      ? readdirSync(flowDir)
          .filter((f) => f.endsWith(".mjs"))
          .sort()
      : []
  ).filter((f) => only.length === 0 || only.includes(f.slice(0, -4)));
  check(
    "every named flow exists",
    only.every((name) => name === "page" || flowFiles.includes(`${name}.mjs`)),
    only.join(" "),
  );
  for (const file of flowFiles) {
    const flow = (await import(pathToFileURL(join(flowDir, file)).href)).default;
    try {
      await flow({ open, check, out, shots, origin });
    } catch (e) {
      check(`${file}: ran to its end`, false, String(e?.stack ?? e));
    }
  }

  check(
    "the server saw the table's paths only",
    requests.every((r) => /^request \//.test(r)),
    requests.join(" "),
  );
  const sheet = spawnSync("/usr/bin/python3", [
    "-c",
    `
import sys
from PIL import Image
files = sys.argv[2:]
shots = [Image.open(f) for f in files]
w, h = shots[0].size
scale = 3
sheet = Image.new("RGB", (2 * w // scale, (len(shots) + 1) // 2 * h // scale), "white")
for i, shot in enumerate(shots):
    sheet.paste(shot.convert("RGB").resize((w // scale, h // scale)), ((i % 2) * w // scale, (i // 2) * h // scale))
sheet.save(sys.argv[1])
`,
    join(out, only.length ? `contact-sheet-${only.join("-")}.png` : "contact-sheet.png"),
    ...shots,
  ]);
  check("contact sheet", sheet.status === 0, String(sheet.stderr));
} finally {
  await browser.close();
  server.kill();
}
console.log(failures.length === 0 ? "all page checks passed" : `${failures.length} page checks failed`);
process.exit(failures.length === 0 ? 0 : 1);
