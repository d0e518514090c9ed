// Printing, finding and locking from a device page; what this PC shows
// while another device asks for or uses something here.
import { join } from "node:path";
import { messageKeys } from "../message-keys.mjs";

const KEYS = messageKeys();
const LAPTOP = "My-Laptop";
const PHONE = "Galaxy S26";

export default async function ({ open, check, out, shots }) {
  const shot = async (page, name, clip) => {
    const path = join(out, `control-${name}.png`);
    await page.screenshot({ path, ...(clip ? { clip } : {}) });
    shots.push(path);
  };
  const clean = async (label, page, seen) => {
    const text = await page.evaluate(() => document.body.innerText);
    const raw = [...text.matchAll(/\b[a-zA-Z]+\.[a-zA-Z0-9_.]+\b/g)].map((m) => m[0]).filter((k) => KEYS.has(k));
    check(`control ${label}: no raw key`, raw.length === 0, raw.join(" "));
    check(`control ${label}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
  };
  // Buttons, tabs and radios of these views whose label does not fit.
  const clipped = (page) =>
    page.evaluate(() =>
      [
        ...document.querySelectorAll(
          ".ctl-card button, .head-actions button, .modal button, .live-banner button, .edge-pill button, .seg",
        ),
      ]
        .filter(
          (b) => b.offsetParent !== null && (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1),
        )
        .map((b) => b.textContent.trim()),
    );
  // A page on the demo's clock, run past the moment the other devices act.
  const openActed = async (options) => {
    const opened = await open(options);
    await opened.page.clock.install();
    await opened.page.reload();
    await opened.page.getByRole("heading", { level: 1 }).waitFor();
    await opened.page.clock.runFor(2500);
    return opened;
  };
  const toDevice = async (page, name) => {
    await page.locator(".nav-item.device", { hasText: name }).click();
    await page.getByRole("heading", { level: 1, name }).waitFor();
  };

  // The print card on a computer, then a job sent.
  for (const [lang, theme] of [
    ["en", "light"],
    ["ko", "dark"],
  ]) {
    const { context, page, seen } = await open({ lang, theme, query: "?simulate=online" });
    await toDevice(page, LAPTOP);
    const card = page.locator(".print-card");
    await card.locator(".ctl-actions .btn.primary").click();
    await card.getByRole("radiogroup").first().waitFor();
    const pages = card.locator("input.input");
    await pages.fill("1-3-5");
    check(
      `control ${lang}: a wrong page range blocks printing`,
      (await card.locator(".ctl-actions.end .btn.primary").isDisabled()) &&
        (await pages.getAttribute("aria-invalid")) === "true",
    );
    await pages.fill("1-3, 5");
    await card.scrollIntoViewIfNeeded();
    await shot(page, `print-${lang}-${theme}`);
    await card.locator(".ctl-actions.end .btn.primary").click();
    await page.locator(".toast").first().waitFor();
    const toast = await page.locator(".toast-text").allInnerTexts();
    check(
      `control ${lang}: the job is sent`,
      toast.some((x) => x.includes("Office")),
      toast.join(" | "),
    );
    await clean(`print ${lang}`, page, seen);
    await context.close();
  }

  // Find on a phone, with its location.
  for (const [lang, theme] of [
    ["en", "light"],
    ["ko", "light"],
  ]) {
    const { context, page, seen } = await open({ lang, theme });
    await toDevice(page, PHONE);
    await page.locator(".head-actions .btn").first().click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    check(
      `control ${lang}: the phone's location is asked by default`,
      await dialog.getByRole("checkbox").nth(1).isChecked(),
    );
    await dialog.locator(".modal-actions .btn.primary").click();
    await dialog.locator(".find-location").waitFor({ timeout: 5000 });
    const where = await dialog.locator(".find-location strong").innerText();
    check(`control ${lang}: the location shows to five decimals`, where === "37.56654, 126.97797", where);
    await shot(page, `find-${lang}`);
    await clean(`find ${lang}`, page, seen);
    await context.close();
  }

  // Lock asks first; the confirmation in English and Russian, dark.
  for (const [lang, theme] of [
    ["en", "light"],
    ["ru", "dark"],
  ]) {
    const { context, page, seen } = await open({ lang, theme, query: "?simulate=online" });
    await toDevice(page, LAPTOP);
    await page.locator(".head-actions .btn").nth(1).click();
    const ask = page.getByRole("alertdialog");
    await ask.waitFor();
    await shot(page, `lock-${lang}-${theme}`);
    await ask.locator(".btn.danger").click();
    await page.locator(".toast").first().waitFor();
    const toast = await page.locator(".toast-text").allInnerTexts();
    check(
      `control ${lang}: the laptop is locked`,
      toast.some((x) => x.includes(LAPTOP)),
      toast.join(" | "),
    );
    await clean(`lock ${lang}`, page, seen);
    await context.close();
  }

  // Another device asks to print here while two others use the camera and the input.
  for (const [lang, theme] of [
    ["ko", "light"],
    ["en", "light"],
    ["ru", "dark"],
    ["de", "light"],
  ]) {
    const { context, page, seen } = await openActed({ lang, theme, query: "?simulate=online,consent,live,edge" });
    const prompt = page.getByRole("alertdialog");
    await prompt.waitFor();
    const focused = await page.evaluate(
      () =>
        document.activeElement?.closest(".modal-actions") !== null &&
        document.activeElement === document.querySelector(".modal-actions .btn"),
    );
    check(`control ${lang}: the prompt starts on Deny`, focused);
    const lines = await page.locator(".live-line").count();
    check(`control ${lang}: two live-use lines`, lines === 2, String(lines));
    if (lang === "de" || lang === "ru") {
      const bad = await clipped(page);
      check(`control ${lang}: no clipped label in the prompt and the strip`, bad.length === 0, bad.join(" | "));
    }
    await shot(page, `consent-${lang}-${theme}`);
    await prompt.locator(".modal-actions .btn").first().click();
    await prompt.waitFor({ state: "detached" });
    check(`control ${lang}: the edge pill shows`, await page.locator(".edge-pill").isVisible());
    await shot(page, `live-${lang}-${theme}`);
    await page.locator(".live-line .btn").first().click();
    await page.locator(".edge-pill .btn").click();
    await page.locator(".edge-pill").waitFor({ state: "detached" });
    await clean(`consent ${lang}`, page, seen);
    await context.close();
  }

  // A device looking for this PC.
  {
    const { context, page, seen } = await openActed({ lang: "ko", query: "?simulate=find" });
    const alert = page.getByRole("alertdialog");
    await alert.waitFor();
    check("control: the seeker's message is quoted", (await alert.locator("blockquote").innerText()).length > 0);
    await shot(page, "find-alert-ko");
    await alert.locator(".modal-actions .btn").click();
    await alert.waitFor({ state: "detached" });
    await clean("find alert", page, seen);
    await context.close();
  }

  // The device page's labels in the long languages.
  for (const lang of ["de", "ru"]) {
    const { context, page, seen } = await open({ lang, query: "?simulate=online" });
    await toDevice(page, LAPTOP);
    await page.locator(".print-card .ctl-actions .btn.link").click();
    await page.locator(".print-card").getByRole("radiogroup").first().waitFor();
    let bad = await clipped(page);
    check(`control ${lang}: no clipped label on the print card`, bad.length === 0, bad.join(" | "));
    await page.locator(".head-actions .btn").first().click();
    await page.getByRole("dialog").waitFor();
    bad = await clipped(page);
    check(`control ${lang}: no clipped label in the find dialog`, bad.length === 0, bad.join(" | "));
    if (lang === "de") await shot(page, "find-de");
    await clean(`labels ${lang}`, page, seen);
    await context.close();
  }
}
