// Adding a device, the comparison of a pairing, the first-run guide and the
// small pages, on the demo client with the page's clock under the flow's hand.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { messageKeys } from "../message-keys.mjs";

const KEYS = messageKeys();
const STORE_URL = "https://apps.vhb.invalid/store/apps/details?id=com.marrowfieldlabs.vantler";
const NAV = {
  en: { activity: "Activity", sync: "Folder sync" },
  ko: { activity: "활동", sync: "폴더 동기화" },
  ja: { activity: "アクティビティ", sync: "フォルダー同期" },
  de: { activity: "Aktivität", sync: "Ordnerabgleich" },
  ru: { activity: "События", sync: "Синхронизация папок" },
};

export default async function ({ open, check, out, shots }) {
  const shot = async (page, name) => {
    const file = join(out, `pairing-${name}.png`);
    await page.screenshot({ path: file });
    shots.push(file);
  };
  // Texts that are keys rather than words, anywhere on the page.
  const rawKeys = async (page) => {
    const text = await page.evaluate(() => document.body.innerText);
    return [...text.matchAll(/\b[a-zA-Z]+(?:\.[a-zA-Z0-9]+)+\b/g)].map((m) => m[0]).filter((w) => KEYS.has(w));
  };
  // Buttons, tabs and segments whose label does not fit.
  const clipped = async (page, scope) =>
    page.evaluate(
      (sel) =>
        [...document.querySelectorAll(`${sel} button, ${sel} [role=tab], ${sel} .seg`)]
          .filter(
            (b) =>
              b.offsetParent !== null && (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1),
          )
          .map((b) => b.textContent),
      scope,
    );
  const decode = (file) => spawnSync("zbarimg", ["--quiet", "--raw", file], { encoding: "utf8" }).stdout.trim();
  const clean = (name, page, seen) => {
    check(`${name}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    check(`${name}: no policy report`, seen.violations.length === 0, seen.violations.join(" | "));
    return rawKeys(page).then((keys) => check(`${name}: no raw key`, keys.length === 0, keys.join(" ")));
  };

  // The pairing dialog counts down; the phone's request comes at 6 s; Allow connects.
  for (const [lang, theme] of [
    ["en", null],
    ["ko", "dark"],
    ["de", null],
    ["ru", null],
  ]) {
    const pictured = lang === "en" || lang === "ko";
    const { context, page, seen } = await open({ lang, theme });
    await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    // The page's time stands still but for the flow's steps.
    const start = Date.now();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
    await page.locator(".nav-item.add").click();
    const dialog = page.locator(".modal", { has: page.locator(".pair-dialog") });
    await dialog.locator(".qr-box img").waitFor();
    const first = await dialog.locator(".pill").textContent();
    await page.clock.runFor(3000);
    const later = await dialog.locator(".pill").textContent();
    const n = (s) => Number(/\d+/.exec(s ?? "")?.[0]);
    check(
      `pairing ${lang}: the code counts down`,
      n(first) >= 119 && n(first) - n(later) >= 2 && n(first) - n(later) <= 4,
      `${first} → ${later}`,
    );
    const qr = join(out, `pairing-qr-${lang}.png`);
    await dialog.locator(".qr-box img").screenshot({ path: qr });
    check(
      `pairing ${lang}: the QR code reads back as the offer's link`,
      decode(qr) === "vhb://pair?d=DEMO",
      decode(qr),
    );
    if (pictured) await shot(page, `dialog-${lang}${theme ? `-${theme}` : ""}`);
    const cut = await clipped(page, ".modal");
    check(`pairing ${lang}: no clipped button`, cut.length === 0, cut.join(" | "));
    check(`pairing ${lang}: no comparison before 6 s`, (await page.locator(".sas-box").count()) === 0);
    await page.clock.runFor(3100);
    const sas = page.locator(".sas-box");
    await sas.waitFor({ timeout: 5000 }).catch(() => {});
    check(`pairing ${lang}: the comparison comes at 6 s`, (await sas.textContent().catch(() => "")) === "482 915");
    if (pictured) await shot(page, `confirm-${lang}${theme ? `-${theme}` : ""}`);
    const cutConfirm = await clipped(page, ".backdrop:has(.sas-box)");
    check(`pairing ${lang}: no clipped button in the comparison`, cutConfirm.length === 0, cutConfirm.join(" | "));
    await page.locator(".modal-actions .btn.primary").click();
    const toast = page.locator(".toast", { hasText: "Pixel 10" });
    await toast.waitFor({ timeout: 5000 }).catch(() => {});
    const said = await toast.textContent().catch(() => "");
    check(
      `pairing ${lang}: Allow gives the connected toast and closes the dialog`,
      (lang !== "en" || said === "Pixel 10 is connected") &&
        said !== "" &&
        (await page.locator(".pair-dialog").count()) === 0,
      said,
    );
    await clean(`pairing ${lang}`, page, seen);
    await context.close();
  }

  // Denied, then left until the code lapses; "New code" starts over at 120 s.
  {
    const { context, page, seen } = await open({ lang: "en" });
    await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    const start = Date.now();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
    await page.locator(".nav-item.add").click();
    await page.locator(".pair-dialog .qr-box img").waitFor();
    await page.clock.runFor(6100);
    await page.locator(".sas-box").waitFor({ timeout: 5000 });
    await page.getByRole("button", { name: "Deny" }).click();
    check("pairing en: Deny hides the comparison", (await page.locator(".sas-box").count()) === 0);
    await page.clock.runFor(120_000);
    const renew = page.locator(".qr-renew");
    await renew.waitFor({ timeout: 5000 }).catch(() => {});
    check(
      "pairing en: the lapsed code shows its expired state",
      (await page.locator(".pair-dialog .pill").textContent()) === "This code has expired" &&
        (await renew.count()) === 1,
    );
    await shot(page, "dialog-expired-en");
    await renew.click();
    await page
      .locator(".pair-dialog .accent-pill")
      .waitFor({ timeout: 5000 })
      .catch(() => {});
    check(
      "pairing en: New code counts from 120 s again",
      (await page.locator(".pair-dialog .pill").textContent()) === "Expires in 120s",
    );
    await clean("pairing en expired", page, seen);
    await context.close();
  }

  // The first-run guide on a fresh start, step by step; then the welcome page.
  for (const [lang, theme] of [
    ["en", null],
    ["ja", "dark"],
    ["de", null],
    ["ru", null],
    ["ko", null],
  ]) {
    const { context, page, seen } = await open({ lang, theme, query: "?fresh" });
    const panel = page.locator(".onb-panel");
    await panel.waitFor({ timeout: 30_000 });
    const cta = panel.locator(".onb-cta");
    const bad = [];
    for (let step = 0; step < 5; step++) {
      if (step === 1) {
        const store = join(out, `pairing-store-qr-${lang}.png`);
        await panel.locator(".qr-box img").screenshot({ path: store });
        check(
          `onboarding ${lang}: the store code reads back as the address shown`,
          decode(store) === STORE_URL &&
            (await panel.locator(".onb-address a").textContent()) === STORE_URL.slice("https://".length),
          decode(store),
        );
      }
      if (step === 2) await panel.locator(".qr-box img").waitFor();
      if (lang === "en" || lang === "ja" || (lang === "ko" && step === 0))
        await shot(page, `onboarding-${step + 1}-${lang}${theme ? `-${theme}` : ""}`);
      bad.push(...(await clipped(page, ".onb-panel")));
      await cta.click();
    }
    check(`onboarding ${lang}: closed after the last step`, (await panel.count()) === 0);
    if (lang === "de" || lang === "ru")
      check(`onboarding ${lang}: no clipped button`, bad.length === 0, bad.join(" | "));
    await page.locator(".welcome").waitFor();
    if (lang === "ko" || lang === "en") await shot(page, `welcome-${lang}`);
    await clean(`onboarding ${lang}`, page, seen);
    await context.close();
  }

  // Ra Ruda, activity and folder sync.
  for (const [lang, theme] of [
    ["en", null],
    ["ko", null],
    ["ja", "dark"],
    ["de", null],
    ["ru", null],
  ]) {
    const { context, page, seen } = await open({ lang, theme });
    await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    await page.locator('.nav-item[title="Ra Ruda"]').click();
    await page.locator(".list-row").first().waitFor({ timeout: 10_000 });
    if (lang !== "de" && lang !== "ru") await shot(page, `drop-${lang}${theme ? `-${theme}` : ""}`);
    const dropClipped = await clipped(page, ".page");
    await page.locator(`.nav-item[title="${NAV[lang].activity}"]`).click();
    await page.locator(".list-row").first().waitFor({ timeout: 10_000 });
    if (lang !== "de" && lang !== "ru") await shot(page, `activity-${lang}${theme ? `-${theme}` : ""}`);
    const actClipped = await clipped(page, ".page");
    if (lang === "de" || lang === "ru") {
      check(
        `pages ${lang}: no clipped button`,
        dropClipped.length === 0 && actClipped.length === 0,
        [...dropClipped, ...actClipped].join(" | "),
      );
    }
    await page.locator(`.nav-item[title="${NAV[lang].sync}"]`).click();
    await page.locator(".page-head h1").waitFor();
    if (lang === "en" || lang === "ko") await shot(page, `sync-${lang}`);
    await clean(`pages ${lang}`, page, seen);
    await context.close();
  }
}
