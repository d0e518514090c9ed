// The device page of a phone and of a PC, the quick-send dialog and the
// transfer dock, in the browser preview's demo world.
import { join } from "node:path";

const KEY = /\b(device|quick|transfers|grant|cap|adv|section|state|err)\.[A-Za-z_]+\b/;

// Labels that do not fit their button, segment or permission name, by their text.
const clipped = (page, scope) =>
  page.evaluate((sel) => {
    const root = document.querySelector(sel);
    if (!root) return ["(nothing at " + sel + ")"];
    return [...root.querySelectorAll("button, [role=radio], .dev-grant-name")]
      .filter(
        (b) => b.offsetParent !== null && (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1),
      )
      .map((b) => b.textContent.trim() || b.getAttribute("aria-label"));
  }, scope);

const rawKeys = async (page) =>
  (await page.evaluate(() => document.body.innerText)).split("\n").filter((l) => KEY.test(l));

// Stops the page's clock a moment ahead of where it stands; the page's own
// time runs on meanwhile, so a target already behind is tried again.
async function hold(page) {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      return;
    } catch (e) {
      if (attempt >= 4) throw e;
    }
  }
}

export default async function ({ open, check, out, shots }) {
  const shot = async (page, name) => {
    const path = join(out, `device-${name}.png`);
    await page.screenshot({ path });
    shots.push(path);
  };
  const scrollTo = (page, text) =>
    page.getByRole("heading", { name: text, level: 2 }).evaluate((h) => h.scrollIntoView());

  // The phone's page in four looks, the PC's page in two.
  for (const [lang, theme, heading, security] of [
    ["en", null, "Send", "Permissions & security"],
    ["ko", null, "보내기", "권한 및 보안"],
    ["en", "dark", "Send", "Permissions & security"],
    ["de", null, "Senden", "Berechtigungen & Sicherheit"],
    ["ru", null, "Отправка", "Разрешения и безопасность"],
  ]) {
    const look = `${lang}${theme ? `-${theme}` : ""}`;
    const { context, page, seen } = await open({ lang, theme });
    await page.getByRole("heading", { level: 1, name: "Galaxy S26" }).waitFor();
    await page.getByRole("heading", { level: 2, name: heading }).waitFor();
    check(
      `device ${look}: the phone's page has its drop zone`,
      (await page.locator(".dev-dropzone[data-drop-device]").count()) === 1,
    );
    check(`device ${look}: no raw key`, (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" | "));
    if (lang === "de" || lang === "ru") {
      const cut = await clipped(page, ".dev-page");
      check(`device ${look}: no clipped label on the phone's page`, cut.length === 0, cut.join(" | "));
    }
    await shot(page, `phone-${look}`);
    await scrollTo(page, security);
    await shot(page, `phone-${look}-permissions`);
    if (lang === "en" && !theme) {
      await page.getByRole("heading", { level: 3, name: "Security" }).evaluate((h) => h.scrollIntoView());
      await page.getByRole("button", { name: "Remove device" }).click();
      const confirm = page.getByRole("alertdialog", { name: "Remove device" });
      await confirm.waitFor();
      await shot(page, "phone-en-security-remove");
      await confirm.getByRole("button", { name: "Cancel" }).click();
      check(
        "device en: declining the removal keeps the device",
        await page.getByRole("heading", { level: 1, name: "Galaxy S26" }).isVisible(),
      );
    }
    if (lang !== "ko" && lang !== "ru") {
      await page.getByRole("button", { name: /My-Laptop/ }).click();
      await page.getByRole("heading", { level: 1, name: "My-Laptop" }).waitFor();
      await page
        .locator(".dev-card", { has: page.locator(".dev-pagenum") })
        .getByRole("textbox")
        .fill("report.pdf");
      check(`device ${look}: a PDF on a PC takes a page number`, (await page.getByRole("spinbutton").count()) === 1);
      if (lang === "de") {
        const cut = await clipped(page, ".dev-page");
        check(`device ${look}: no clipped label on the PC's page`, cut.length === 0, cut.join(" | "));
      }
      await page.locator("#main").evaluate((m) => m.scrollTo(0, 0));
      await shot(page, `pc-${look}`);
    }
    check(`device ${look}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  // Quick send to the phone, through to the dock's verified end.
  for (const [lang, theme] of [
    ["en", null],
    ["de", "dark"],
    ["ja", null],
  ]) {
    const look = `${lang}${theme ? `-${theme}` : ""}`;
    const { context, page, seen } = await open({ lang, theme });
    await page.clock.install();
    await page.goto(page.url().replace(/\/?(\?.*)?$/, "/?send"));
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await hold(page);
    const title = await dialog.getByRole("heading").first().textContent();
    check(`quick send ${look}: the dialog lists both files`, (await dialog.locator(".qs-file").count()) === 2, title);
    check(`quick send ${look}: no raw key`, (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" | "));
    if (lang === "de") {
      const cut = await clipped(page, ".modal");
      check(`quick send ${look}: no clipped label`, cut.length === 0, cut.join(" | "));
    }
    await shot(page, `quick-send-${look}`);
    const focused = await page.evaluate(() => document.activeElement?.textContent ?? "");
    check(`quick send ${look}: the send button has the focus`, /Galaxy S26/.test(focused), focused);
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const dock = page
      .getByRole("region", { name: lang === "en" ? "Transfers" : /./ })
      .filter({ has: page.locator(".dock-rows") });
    await page.clock.runFor(450);
    const sent = page.locator(".dock-row", { hasText: "slides-final.pptx" });
    await sent.waitFor();
    await shot(page, `dock-${look}-running`);
    await page.clock.runFor(2500);
    const doneText = {
      en: "Done · integrity verified",
      de: "Fertig · Integrität geprüft",
      ja: "完了 · 整合性を確認済み",
    }[lang];
    const ended = await sent.textContent();
    check(`quick send ${look}: the dock reaches "${doneText}"`, ended.includes(doneText), ended);
    check(`quick send ${look}: the dock shows one region`, (await dock.count()) === 1);
    await shot(page, `dock-${look}-done`);
    check(`quick send ${look}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  // Two sends to one device from the page; Cancel on the older row stops
  // that one and the newer still ends verified.
  {
    const { context, page, seen } = await open({ lang: "en" });
    await page.clock.install();
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Galaxy S26" }).waitFor();
    // From here on time moves only when the flow says: on a busy machine the
    // older send would otherwise end before its Cancel is pressed.
    await hold(page);
    await page.getByRole("button", { name: "choose files" }).click();
    await page.clock.runFor(200);
    // The card stays locked while its send runs, as in the window: the
    // second send goes through the palette and the quick-send dialog.
    await page.keyboard.press("Control+k");
    await page.locator(".palette").waitFor();
    await page.keyboard.type("Send files");
    await page.keyboard.press("Enter");
    await page.clock.runFor(200);
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.clock.runFor(200);
    const rows = page.locator(".dock-row", { hasText: "trip-2026.mp4" });
    check("dock cancel: two rows to one device", (await rows.count()) === 2, String(await rows.count()));
    await rows.nth(1).getByRole("button", { name: "Cancel transfer" }).click({ force: true, timeout: 5000 });
    await page.clock.runFor(3000);
    const older = await rows.nth(1).textContent();
    const newer = await rows.nth(0).textContent();
    check(
      "dock cancel: the older row reads cancelled, in words",
      older.includes("Cancelled") &&
        older.includes("The transfer with Galaxy S26 was cancelled.") &&
        !older.includes("Failed"),
      older,
    );
    check("dock cancel: the newer row ended verified", newer.includes("Done · integrity verified"), newer);
    await shot(page, "dock-cancel-en");
    check("dock cancel: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }
}
