// The settings page in the built UI: every tab in Korean and English, light
// and dark; German and Russian at the window's usual size with no clipped tab
// or button; the shortcut recorder and an enrolment in the demo.
import { join } from "node:path";

const NAV = { ko: "설정", en: "Settings", de: "Einstellungen", ru: "Настройки" };
const RAW_KEY = /\b(settings|walk|hotspot|org|audit|biz|shell|theme|device|cap|share)\.[a-zA-Z_]+(\.[a-zA-Z_]+)?\b/;

async function openSettings(open, lang, theme) {
  const opened = await open({ lang, theme });
  const { page } = opened;
  await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
  await page.locator(".nav-item", { hasText: NAV[lang] }).last().click();
  await page.locator(".settings-page [role=tab]").first().waitFor();
  return opened;
}

// Texts that overflow their own box: a clipped label.
const clipped = (page) =>
  page.evaluate(() =>
    [
      ...document.querySelectorAll(
        ".settings-page [role=tab], .settings-page button:not([role=switch]), .settings-page a.btn, .settings-page .seg",
      ),
    ]
      .filter((el) => el.offsetParent !== null)
      .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      .map((el) => el.textContent.trim() || el.getAttribute("aria-label")),
  );

const rawKeys = async (page) => {
  const text = await page.locator(".main").innerText();
  return text.split("\n").filter((line) => RAW_KEY.test(line));
};

async function eachTab(page, visit) {
  const tabs = page.locator(".settings-page [role=tab]");
  for (let i = 0; i < (await tabs.count()); i++) {
    await tabs.nth(i).click();
    await page.waitForTimeout(700);
    await visit(i, await tabs.nth(i).getAttribute("id"));
  }
}

export default async function ({ open, check, out, shots }) {
  for (const [lang, theme] of [
    ["ko", "light"],
    ["ko", "dark"],
    ["en", "light"],
    ["en", "dark"],
  ]) {
    const { context, page, seen } = await openSettings(open, lang, theme);
    await eachTab(page, async (_i, id) => {
      const tab = id.replace("settings-tab-", "");
      const keys = await rawKeys(page);
      check(`settings ${lang} ${theme} ${tab}: no raw key`, keys.length === 0, keys.join(" | "));
      const file = join(out, `settings-${lang}-${theme}-${tab}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
      const further = await page.evaluate(() => {
        const main = document.querySelector(".main");
        if (main.scrollHeight <= main.clientHeight + 40) return false;
        main.scrollTop = main.scrollHeight;
        return true;
      });
      if (further) {
        await page.waitForTimeout(200);
        const lower = join(out, `settings-${lang}-${theme}-${tab}-end.png`);
        await page.screenshot({ path: lower });
        shots.push(lower);
      }
    });
    check(`settings ${lang} ${theme}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  for (const lang of ["de", "ru"]) {
    const { context, page, seen } = await openSettings(open, lang, "light");
    await eachTab(page, async (_i, id) => {
      const tab = id.replace("settings-tab-", "");
      const cut = await clipped(page);
      check(`settings ${lang} ${tab}: no clipped tab or button at 1180 × 780`, cut.length === 0, cut.join(" | "));
      const keys = await rawKeys(page);
      check(`settings ${lang} ${tab}: no raw key`, keys.length === 0, keys.join(" | "));
      if (tab === "general" || tab === "security") {
        const file = join(out, `settings-${lang}-${tab}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
      }
    });
    check(`settings ${lang}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  {
    const { context, page, seen } = await openSettings(open, "en", "light");
    const recorder = page.getByRole("button", { name: /^Currently Ctrl\+Shift\+B/ });
    await recorder.click();
    await page.getByRole("button", { name: "Press the keys… (Esc to cancel)" }).waitFor();
    await page.keyboard.press("Shift+KeyA");
    await page.keyboard.down("Control");
    const still = await page.getByRole("button", { name: "Press the keys… (Esc to cancel)" }).isVisible();
    await page.keyboard.down("Alt");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    const recorded = page.getByRole("button", { name: "Currently Ctrl+Alt+K. Click to change" });
    await recorded.waitFor({ timeout: 5000 }).catch(() => {});
    check("settings recorder: Shift+A and a held Ctrl keep it recording", still);
    check("settings recorder: Ctrl+Alt+K recorded", await recorded.isVisible());
    check("settings recorder: saved", await page.getByText("Saved").first().isVisible());
    check("settings recorder: the Default link shows", await page.getByRole("button", { name: "Default" }).isVisible());
    await page.evaluate(() => document.getElementById("shell-shortcut-title").scrollIntoView({ block: "start" }));
    await page.waitForTimeout(200);
    const file = join(out, "settings-en-recorded.png");
    await page.screenshot({ path: file });
    shots.push(file);
    // Ctrl+K while recording is a combination for the shell, not the palette.
    await recorded.click();
    await page.keyboard.press("Control+KeyK");
    await page
      .getByRole("button", { name: "Currently Ctrl+K. Click to change" })
      .waitFor({ timeout: 5000 })
      .catch(() => {});
    check(
      "settings recorder: Ctrl+K is recorded, no palette",
      (await page.getByRole("button", { name: "Currently Ctrl+K. Click to change" }).isVisible()) &&
        (await page.locator("[role=dialog]").count()) === 0,
    );
    await page.getByRole("button", { name: "Default" }).click();
    await page.getByRole("button", { name: /^Currently Ctrl\+Shift\+B/ }).waitFor();

    await page.getByRole("tab", { name: "Security & organisation" }).click();
    await page.getByPlaceholder("e.g. Marrowfield Labs").fill("Marrowfield Labs");
    await page.getByPlaceholder("Key from your administrator").fill("ed25519:3f9a1c0b7d2e4a6f8b0c1d2e3f4a5b6c");
    await page.getByRole("button", { name: "Enroll", exact: true }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Enroll" }).click();
    await page
      .getByText("Managed by Marrowfield Labs")
      .waitFor({ timeout: 5000 })
      .catch(() => {});
    check(
      "settings enrolment: managed by the organisation",
      await page.getByText("Managed by Marrowfield Labs").isVisible(),
    );
    check("settings enrolment: the rules show", await page.getByText("Audit log required").isVisible());
    check(
      "settings enrolment: the audit switch is locked on",
      await page.getByRole("switch", { name: "Audit log" }).isDisabled(),
    );
    await page.getByRole("button", { name: "Verify integrity" }).click();
    await page
      .getByText(/^Intact · /)
      .waitFor({ timeout: 5000 })
      .catch(() => {});
    check("settings audit: verified intact", await page.getByText(/^Intact · /).isVisible());
    const enrolled = join(out, "settings-en-enrolled.png");
    await page.screenshot({ path: enrolled });
    shots.push(enrolled);
    await page.evaluate(() => (document.querySelector(".main").scrollTop = 100000));
    await page.waitForTimeout(200);
    const audit = join(out, "settings-en-audit.png");
    await page.screenshot({ path: audit });
    shots.push(audit);
    check("settings flows: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }
}
