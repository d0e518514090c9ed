// The history page with the preview's records, its search and filters, and
// the updater's card and notice, in a few languages and both themes.
import { join } from "node:path";

const NAV = {
  ko: { history: "기록", settings: "설정", check: "지금 확인", later: "나중에", ready: "업데이트 준비 완료" },
  en: { history: "History", settings: "Settings", check: "Check now", later: "Later", ready: "Update ready" },
  ja: {
    history: "履歴",
    settings: "設定",
    check: "今すぐ確認",
    later: "あとで",
    ready: "アップデートの準備ができました",
  },
  de: {
    history: "Verlauf",
    settings: "Einstellungen",
    check: "Jetzt suchen",
    later: "Später",
    ready: "Aktualisierung bereit",
  },
  ru: {
    history: "История",
    settings: "Настройки",
    check: "Проверить сейчас",
    later: "Позже",
    ready: "Обновление готово",
  },
};

// Texts of these views that would show as their keys if a dictionary missed them.
const RAW_KEY = /\b(hist|update|transfers|err|ui)\.[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9]+)?\b/;

async function clipped(page, scope) {
  return page.evaluate((sel) => {
    const out = [];
    const canvas = document.createElement("canvas").getContext("2d");
    for (const el of document.querySelectorAll(`${sel} button, ${sel} .seg, ${sel} select`)) {
      const box = el.getBoundingClientRect();
      if (box.width === 0) continue;
      if (el.tagName === "SELECT") {
        const style = getComputedStyle(el);
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const widest = Math.max(...[...el.options].map((o) => canvas.measureText(o.text).width));
        // Room left for the text once the padding and the drop-down arrow are taken.
        if (widest > el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20) {
          out.push(`select ${el.getAttribute("aria-label")}: ${Math.round(widest)} > ${el.clientWidth}`);
        }
      } else if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 2) {
        out.push(
          `${el.textContent || el.getAttribute("aria-label")}: ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`,
        );
      }
    }
    return out;
  }, scope);
}

async function noRawKeys(page, check, name) {
  const text = await page.evaluate(() => document.body.innerText);
  const m = RAW_KEY.exec(text);
  check(`${name}: no raw key shown`, m === null, m?.[0]);
}

async function openHistory(open, lang, theme) {
  const opened = await open({ lang, theme });
  const { page } = opened;
  await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
  await page.locator(".nav-item", { hasText: NAV[lang].history }).first().click();
  await page.locator(".hist-row").first().waitFor({ timeout: 15_000 });
  return opened;
}

export default async function ({ open, check, out, shots }) {
  const views = [
    ["ko", "light"],
    ["ko", "dark"],
    ["en", "light"],
    ["en", "dark"],
    ["ja", "light"],
    ["de", "light"],
    ["ru", "dark"],
  ];
  for (const [lang, theme] of views) {
    const name = `history ${lang} ${theme}`;
    const { context, page, seen } = await openHistory(open, lang, theme);
    const file = join(out, `history-${lang}-${theme}.png`);
    await page.screenshot({ path: file });
    shots.push(file);
    await noRawKeys(page, check, name);
    if (lang === "de" || lang === "ru") {
      const cut = await clipped(page, ".hist-page");
      check(`${name}: no clipped label`, cut.length === 0, cut.join(" | "));
    }
    check(`${name}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  {
    const { context, page, seen } = await openHistory(open, "en", "light");
    const rows = await page.locator(".hist-row").count();
    const box = page.getByRole("searchbox", { name: "Search file names, paths and devices" });
    await page.keyboard.press("Control+f");
    check("history: Ctrl+F focuses the search", await box.evaluate((el) => el === document.activeElement));
    await box.fill("galaxy  pdf");
    await page.locator(".hist-row").first().waitFor();
    const found = await page.locator(".hist-row").count();
    check("history: two terms narrow the list", found >= 1 && found < rows, `${found} of ${rows}`);
    check("history: terms are highlighted", (await page.locator(".hist-row mark").count()) > 0);
    await page.keyboard.press("Escape");
    // The preview's own start-up transfer may add a row meanwhile: the list only grows.
    // Under a loaded machine the cleared list can take a while to render: wait for both, bounded.
    const restored = await page
      .waitForFunction(
        (n) =>
          document.querySelector(".hist-search")?.value === "" && document.querySelectorAll(".hist-row").length >= n,
        rows,
        { timeout: 20_000 },
      )
      .then(
        () => true,
        () => false,
      );
    check(
      "history: Escape clears the search",
      restored,
      `search "${await box.inputValue()}", ${await page.locator(".hist-row").count()} rows of ${rows}`,
    );
    await page.getByRole("combobox", { name: "File type" }).selectOption("video");
    check("history: the Videos filter keeps the video", (await page.locator(".hist-row").count()) === 1);
    await page.getByRole("radio", { name: "Sent" }).click();
    await page.getByText("No transfers match").waitFor();
    await page.screenshot({ path: join(out, "history-en-nomatch.png") });
    shots.push(join(out, "history-en-nomatch.png"));
    await page.getByRole("button", { name: "Reset filters" }).first().click();
    await page.getByRole("combobox", { name: "Date" }).selectOption("custom");
    await page.getByText("From date").waitFor();
    await page.locator(".hist-row", { hasText: "dataset.zip" }).click();
    await page.getByText("The connection to My-Laptop was lost. Try again once it is back.").waitFor();
    const file = join(out, "history-en-filters.png");
    await page.screenshot({ path: file });
    shots.push(file);
    const before = await page.evaluate(() =>
      [...document.querySelectorAll(".hist-row")].map((el) => el.dataset.histRow),
    );
    const gone = await page.locator(".hist-row").first().getAttribute("data-hist-row");
    await page.locator(".hist-row").first().focus();
    await page.keyboard.press("Delete");
    const forgot = await page
      .waitForFunction(
        (id) => ![...document.querySelectorAll(".hist-row")].some((el) => el.dataset.histRow === id),
        gone,
        { timeout: 5000 },
      )
      .then(
        () => true,
        () => false,
      );
    // Only that row goes (the preview's start-up transfer may still add one).
    check(
      "history: Delete forgets the focused row and focuses the next",
      forgot &&
        (await page.evaluate(
          ([ids, id]) => {
            const now = new Set([...document.querySelectorAll(".hist-row")].map((el) => el.dataset.histRow));
            return document.activeElement?.classList.contains("hist-row") && ids.every((k) => k === id || now.has(k));
          },
          [before, gone],
        )),
    );
    // Row times follow a change of the computer's zone while the page stays open.
    const cdp = await context.newCDPSession(page);
    const sub = page.locator(".hist-row", { hasText: "dataset.zip" }).locator(".hist-sub");
    const timeIn = async (timezoneId) => {
      await cdp.send("Emulation.setTimezoneOverride", { timezoneId });
      await box.fill(" ");
      await box.fill("");
      return sub.textContent();
    };
    const [utc, kathmandu, back] = [await timeIn("UTC"), await timeIn("Asia/Kathmandu"), await timeIn("UTC")];
    check(
      "history: row times follow a change of zone",
      kathmandu !== utc && back === utc,
      `${utc} | ${kathmandu} | ${back}`,
    );
    await noRawKeys(page, check, "history en filters");
    check("history filters: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  for (const [lang, theme] of [
    ["en", "light"],
    ["ko", "dark"],
    ["de", "light"],
    ["ja", "dark"],
  ]) {
    const name = `updates ${lang} ${theme}`;
    const { context, page, seen } = await open({ lang, theme });
    await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    await page.locator(".nav-item", { hasText: NAV[lang].settings }).first().click();
    await page.locator(".update-card").waitFor();
    const first = join(out, `updates-${lang}-${theme}-idle.png`);
    await page.locator(".update-card").scrollIntoViewIfNeeded();
    await page.screenshot({ path: first });
    await page.getByRole("button", { name: NAV[lang].check }).click();
    await page.getByRole("progressbar").waitFor();
    await page.screenshot({ path: join(out, `updates-${lang}-${theme}-downloading.png`) });
    await page.locator(".update-notice", { hasText: NAV[lang].ready }).waitFor({ timeout: 10_000 });
    const notice = await page.locator(".update-notice").boundingBox();
    check(
      `${name}: the notice shows within the window`,
      notice !== null &&
        notice.y >= 0 &&
        notice.y + notice.height <= 780 &&
        notice.x >= 0 &&
        notice.x + notice.width <= 1180,
      JSON.stringify(notice),
    );
    const ready = join(out, `updates-${lang}-${theme}-ready.png`);
    await page.screenshot({ path: ready });
    shots.push(first, ready);
    await noRawKeys(page, check, name);
    if (lang === "de") {
      const cut = [...(await clipped(page, ".update-card")), ...(await clipped(page, ".update-notice"))];
      check(`${name}: no clipped label`, cut.length === 0, cut.join(" | "));
    }
    await page.getByRole("button", { name: NAV[lang].later }).click();
    check(`${name}: Later hides the notice`, (await page.locator(".update-notice").count()) === 0);
    check(`${name}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  for (const [lang, theme] of [
    ["en", "dark"],
    ["ko", "light"],
  ]) {
    const name = `portable updates ${lang} ${theme}`;
    const { context, page, seen } = await open({ lang, theme, query: "?update=portable" });
    await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    await page.locator(".nav-item", { hasText: NAV[lang].settings }).first().click();
    await page.getByRole("button", { name: NAV[lang].check }).click();
    await page.locator(".update-notice").waitFor({ timeout: 10_000 });
    const file = join(out, `updates-${lang}-${theme}-portable.png`);
    await page.screenshot({ path: file });
    shots.push(file);
    check(
      `${name}: the card offers the download page`,
      (await page.locator(".update-card .btn.primary").count()) === 1,
    );
    await noRawKeys(page, check, name);
    check(`${name}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }
}
