// The share-link page in Debian's Chromium, headless, served from this
// build's bundle: its policy refuses an injected inline script and a request
// to another origin while the page's own requests go, and the file's name
// cannot run into the size beside it whatever bidirectional controls it holds.
//
//   node csp_bidi_page.mjs DIST_DIR SCREENSHOT.png     prints one line per check; exits 1 on a failure
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";

const [dist, shot] = process.argv.slice(2);
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
let failed = 0;
const check = (what, ok, detail = "") => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${ok ? "" : ` ${detail}`}`);
  if (!ok) failed++;
};

// The page's origin: its files, and a configuration naming this same origin.
const site = createServer((req, res) => {
  const name = req.url.split("?")[0].replace(/^\/r\//, "") || "index.html";
  if (name === "config.json") {
    res.writeHead(200, { "Content-Type": "application/json" });
    return res.end(JSON.stringify({ rendezvous: `http://${req.headers.host}` }));
  }
  if (!/^[a-z]+\.(html|js|css)$/.test(name)) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { "Content-Type": TYPES[extname(name)] });
  res.end(readFileSync(join(dist, name)));
});
// Another origin: nothing the page does may reach it.
let elsewhere = 0;
const other = createServer((req, res) => {
  elsewhere++;
  res.writeHead(200, { "Access-Control-Allow-Origin": "*" });
  res.end("{}");
});
const listening = (server) => new Promise((up) => server.listen(0, "127.0.0.1", () => up(server.address().port)));
const [sitePort, otherPort] = [await listening(site), await listening(other)];

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.effectiveDirective));
  });
  await page.goto(
    `http://127.0.0.1:${sitePort}/r/#2.00000000000000000000000000000000.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA`,
  );
  // The page runs its own script, style and requests (the rendezvous base is
  // its own origin here, which has no rendezvous service: the page says so).
  await page.waitForFunction(() => document.body.dataset.state === "error", null, { timeout: 60_000 });
  const own = await page.evaluate(() => ({
    styled: getComputedStyle(document.querySelector("main")).maxWidth,
    status: document.getElementById("status").textContent,
    violations: [...window.violations],
  }));
  check(
    "the page's script, style and own requests are allowed",
    own.styled !== "none" && own.violations.length === 0,
    JSON.stringify(own),
  );

  // As markup injected into the page would try it: a script element and an
  // event handler attribute (the policy's Trusted Types refuse the first as
  // soon as its text is set, the script directive the second).
  const injected = await page.evaluate(async () => {
    const before = window.violations.length;
    const refused = [];
    const attempt = (what, step) => {
      try {
        step();
      } catch (e) {
        refused.push(`${what}: ${e.name}`);
      }
    };
    attempt("script", () => {
      const script = document.createElement("script");
      script.textContent = "window.injected = true";
      document.body.append(script);
    });
    attempt("handler", () => {
      const handler = document.createElement("div");
      handler.setAttribute("onclick", "window.injected = true");
      document.body.append(handler);
      handler.click();
    });
    await new Promise((r) => setTimeout(r, 100));
    return { ran: window.injected === true, refused, violations: window.violations.slice(before) };
  });
  check(
    "an injected inline script and handler are refused",
    !injected.ran && injected.violations.length >= 2,
    JSON.stringify(injected),
  );

  const request = await page.evaluate(async (url) => {
    const before = window.violations.length;
    const outcome = await fetch(url).then(
      () => "loaded",
      () => "refused",
    );
    await new Promise((r) => setTimeout(r, 100));
    return { outcome, violations: window.violations.slice(before) };
  }, `http://127.0.0.1:${otherPort}/v1/poll`);
  check(
    "a request to another origin is refused",
    request.outcome === "refused" && elsewhere === 0 && request.violations.includes("connect-src"),
    JSON.stringify({ ...request, elsewhere }),
  );

  // The name as a PC of another build could send it: "invoice", U+202E, "fdp.exe".
  const layout = await page
    .evaluate(() => {
      const name = document.getElementById("name");
      const size = document.getElementById("size");
      document.getElementById("offer").hidden = false;
      name.textContent = "invoice\u202Efdp.exe";
      size.textContent = "(34 bytes)";
      // The same text in plain spans, to show what the markup keeps out.
      const plain = document.createElement("p");
      plain.className = "file";
      const [plainName, plainSize] = [document.createElement("span"), document.createElement("span")];
      plainName.textContent = "invoice\u202Efdp.exe";
      plainSize.textContent = "(34 bytes)";
      plain.append(plainName, " ", plainSize);
      name.parentElement.after(plain);
      const sizeAfterName = (n, s) => s.getBoundingClientRect().left >= n.getBoundingClientRect().right - 0.5;
      return {
        isolated: sizeAfterName(name, size),
        plain: sizeAfterName(plainName, plainSize),
        tag: name.tagName,
        bidi: getComputedStyle(name).unicodeBidi,
      };
    })
    .catch((e) => ({ error: String(e) }));
  await page.screenshot({ path: shot });
  check(
    "the name is isolated: the size stays after it",
    layout.isolated === true && layout.tag === "BDI" && layout.bidi === "isolate",
    JSON.stringify(layout),
  );
  check("(plain spans would let the override reorder the size)", layout.plain === false, JSON.stringify(layout));
} finally {
  await browser.close();
  site.close();
  other.close();
}
process.exit(failed ? 1 : 0);
