// The files and backup cards in the demo: a phone's camera, backup, sync and
// certificate cards, a computer's shared folders, and the document preview
// where a page offers it; in several languages and both themes.
import { join } from "node:path";
import { messageKeys } from "../message-keys.mjs";

const KEYS = messageKeys();

const CARDS = "section.file-card";

// Texts on the page that are a key of the dictionaries rather than a text.
async function rawKeys(page) {
  const text = await page.evaluate(() => document.body.innerText);
  return [...new Set(text.match(/\b[a-zA-Z]+\.[a-zA-Z][a-zA-Z0-9_.]*\b/g) ?? [])].filter((w) => KEYS.has(w));
}

// Buttons and tabs of the cards whose label does not fit them.
async function clipped(page) {
  return page.evaluate(
    (sel) =>
      [...document.querySelectorAll(`${sel} button, ${sel} [role=tab]`)]
        .filter(
          (el) =>
            el.offsetParent !== null && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1),
        )
        .map((el) => el.textContent.trim()),
    CARDS,
  );
}

const card = (page, title) => page.locator(CARDS).filter({ has: page.getByRole("heading", { level: 3, name: title }) });

export default async function ({ open, check, out, shots }) {
  const shot = async (page, name, locator = null) => {
    const path = join(out, `files-${name}.png`);
    if (locator) await locator.screenshot({ path });
    else await page.screenshot({ path, fullPage: false });
    shots.push(path);
  };

  // English: every card of the phone, one after the other.
  {
    const { context, page, seen } = await open({ lang: "en" });
    await page.clock.install();
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Galaxy S26" }).waitFor();
    // From here on time moves only when the flow says so.
    await page.clock.pauseAt(Date.now() + 2000);

    const backup = card(page, "Photo backup");
    await backup.getByText("42 new").waitFor();
    check("files: the phone's last backup is shown", await backup.getByText("318 already there").isVisible());
    await backup.getByRole("button", { name: "Choose a folder to back up" }).click();
    await backup.getByText("Checking which files are new…").waitFor();
    const bar = () => backup.getByRole("progressbar").getAttribute("aria-valuenow");
    check("files: backup compares at 8 %", (await bar()) === "8", await bar());
    await backup.scrollIntoViewIfNeeded();
    await shot(page, "backup-comparing-en", backup);
    await page.clock.runFor(900);
    await backup.getByText(/ \/ 42$/).waitFor();
    check("files: backup counts the new files", Number(await bar()) > 8, await bar());
    await shot(page, "backup-progress-en", backup);
    await page.clock.runFor(1500);
    await backup.getByText("Backed up 42 new files (178 MB) · 318 already there").waitFor();

    const sync = card(page, "Folder sync");
    await sync.getByRole("button", { name: "Sync now" }).click();
    await page.clock.runFor(1500);
    await sync.getByText("↑ 3").waitFor();
    check(
      "files: sync shows its conflict with the name as tooltip",
      (await sync.getByText("1 conflict").getAttribute("title")) === "report.docx",
    );
    await shot(page, "sync-en", sync);

    const cert = card(page, "Move 공동인증서");
    await cert.getByRole("button", { name: "Find certificates on this PC" }).click();
    await cert.getByRole("radiogroup").waitFor();
    check(
      "files: the valid certificate is chosen, the expired one marked",
      (await cert.getByRole("radio").first().isChecked()) && (await cert.getByText("expired").isVisible()),
    );
    await cert.getByRole("button", { name: "Send to Galaxy S26" }).click();
    const ask = page.getByRole("alertdialog", { name: "Send this certificate to Galaxy S26?" });
    await ask.waitFor();
    await shot(page, "cert-confirm-en");
    await ask.getByRole("button", { name: "Send" }).click();
    await cert.getByText("Waiting for approval on Galaxy S26…").waitFor();
    await page.clock.runFor(1300);
    await cert.getByText("Certificate installed on Galaxy S26").waitFor();
    await shot(page, "cert-en", cert);

    // A browser shows no camera: the request says so and the card stays as it was.
    const camera = card(page, "Camera");
    await camera.getByRole("button", { name: "Request camera" }).click();
    await camera.getByText("This works in the desktop app, not in this browser preview.").waitFor();
    await camera.getByRole("button", { name: "Request camera" }).waitFor();
    await page.clock.runFor(2000);
    check("files: the demo camera sends no picture", (await camera.getByRole("img").count()) === 0);
    await camera.scrollIntoViewIfNeeded();
    await shot(page, "camera-en");

    // A computer's shared folders.
    await page.getByRole("button", { name: "My-Laptop" }).first().click();
    await page.getByRole("heading", { level: 1, name: "My-Laptop" }).waitFor();
    const files = card(page, "Browse files");
    await files.getByRole("button", { name: "Open shared folders" }).click();
    await files.getByRole("button", { name: "Camera" }).click();
    await files.getByText("IMG_2026.jpg").waitFor();
    check(
      "files: the breadcrumb leads back",
      (await files.getByRole("navigation").innerText()).replace(/\s+/g, " ").trim() === "My-Laptop / Camera",
    );
    await files.locator("li", { hasText: "IMG_2026.jpg" }).getByRole("button", { name: "Download" }).click();
    await page.getByText("Saved: Downloads/IMG_2026.jpg").waitFor();
    await shot(page, "browse-en");
    await files.getByRole("button", { name: ".." }).click();
    await files.getByText("IMG_2026.jpg").waitFor({ state: "detached" });
    check("files: no .. row at the top", (await files.getByRole("button", { name: ".." }).count()) === 0);

    // The document preview, on whichever page of this build offers it.
    let previewed = false;
    for (const where of ["Ra Ruda", "Activity"]) {
      await page.getByRole("button", { name: where }).first().click();
      await page.clock.runFor(300);
      const preview = page.getByRole("button", { name: "Preview" }).first();
      if (!(await preview.count())) continue;
      await preview.click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("Opening document…").waitFor();
      await page.clock.runFor(500);
      await dialog.getByRole("region", { name: "Document text excerpt" }).waitFor();
      check(
        "files: the preview shows the excerpt and its note",
        await dialog.getByText(/Only part is shown\.$/).isVisible(),
      );
      await shot(page, "preview-en");
      await dialog.getByRole("button", { name: "Close" }).first().click();
      previewed = true;
      break;
    }
    if (!previewed) console.log("note files: no page of this build offers the document preview yet");

    check("files en: no raw key", (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" "));
    check("files en: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    check("files en: no policy report", seen.violations.length === 0, seen.violations.join(" | "));
    await context.close();
  }

  // Other languages and themes: the phone's and the laptop's cards as they first show.
  for (const [lang, theme] of [
    ["ko", "light"],
    ["ko", "dark"],
    ["ja", "dark"],
    ["de", "light"],
    ["ru", "light"],
  ]) {
    const { context, page, seen } = await open({ lang, theme });
    await page.locator(CARDS).first().waitFor();
    await page.locator(".file-pill").first().waitFor();
    const phoneCards = page.locator(".file-cards");
    await phoneCards.scrollIntoViewIfNeeded();
    await shot(page, `phone-${lang}-${theme}`, phoneCards);
    const clippedPhone = await clipped(page);
    await page.locator(".nav-item.device").nth(1).click();
    await page.locator(".files-browse").waitFor();
    await page.locator(".files-browse button").first().click();
    await page.locator(".files-entry").first().waitFor();
    if (lang === "ko" || lang === "ja") await shot(page, `laptop-${lang}-${theme}`, page.locator(".file-cards"));
    if (lang === "de") {
      // The cards take the page's whole width, not one column of the grid they sit in.
      const share = await page.evaluate(
        () =>
          document.querySelector(".files-browse").getBoundingClientRect().width /
          document.querySelector(".file-cards").parentElement.getBoundingClientRect().width,
      );
      check("files de: the browse card spans the page", share > 0.95, share);
    }
    const clippedLaptop = await clipped(page);
    if (lang === "de" || lang === "ru") {
      check(
        `files ${lang}: no clipped label`,
        clippedPhone.length + clippedLaptop.length === 0,
        [...clippedPhone, ...clippedLaptop].join(" | "),
      );
    }
    check(`files ${lang} ${theme}: no raw key`, (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" "));
    check(`files ${lang} ${theme}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  // The narrow window's rail: the cards still fit beside it.
  {
    const { context, page, seen } = await open({ lang: "de", width: 860 });
    await page.locator(".file-pill").first().waitFor();
    const overflow = await page.evaluate(() => {
      const main = document.querySelector(".main");
      return [...document.querySelectorAll("section.file-card")].filter(
        (c) => c.getBoundingClientRect().right > main.getBoundingClientRect().right + 1,
      ).length;
    });
    check("files de 860 px: the cards fit the page", overflow === 0, `${overflow} cards stick out`);
    check("files de 860 px: no clipped label", (await clipped(page)).length === 0, (await clipped(page)).join(" | "));
    check("files de 860 px: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }
}
