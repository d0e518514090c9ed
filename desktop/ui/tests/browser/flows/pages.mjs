// The tool pages in the demo: search, snippets, phone notifications, share
// links, the assistant and screen crossing, in several languages and both themes; what a user sees, no script
// error, no untranslated key, and no button label cut off.
import { join } from "node:path";

const TOOL_INDEX = {
  ai: 0,
  aiManage: 0,
  search: 1,
  notifications: 2,
  notifGuide: 2,
  snippets: 3,
  snippetEditor: 3,
  links: 4,
  linkDelivered: 4,
  edge: 6,
};
// The second looks at a page take fewer languages.
const FEW = ["ko", "en", "de", "ru"];
const RAW_KEY = /\b(?:search|snip|clipHist|notif|links|ai|edge|files|settings|drop|err|ui|time)\.[a-zA-Z][a-zA-Z.]*\b/;

const PAGES = {
  search: async (page) => {
    await page.locator(".pg-bar input").fill("report");
    await page.locator(".pg-group").first().waitFor({ timeout: 10_000 });
    await page.locator(".pg-bar .spinner").waitFor({ state: "detached", timeout: 10_000 });
  },
  snippets: async (page) => {
    await page.locator(".pg-item").first().waitFor({ timeout: 10_000 });
    await page.locator(".pg-clip").first().waitFor({ timeout: 10_000 });
  },
  notifications: async (page) => {
    await page.locator(".pg-inbox .pg-item").first().waitFor({ timeout: 10_000 });
  },
  ai: async (page) => {
    await page.locator(".pg-ai textarea").fill("Hello");
    await page.locator(".pg-ai textarea").press("Enter");
    await page.locator(".pg-reply-col").first().waitFor({ timeout: 10_000 });
    await page.locator(".pg-composer .btn.primary").waitFor({ timeout: 20_000 });
  },
  aiManage: async (page) => {
    await page.locator(".page-head ~ .pg-head-tools .btn, .pg-head-tools > .btn").first().click();
    await page.locator(".modal .pg-ai-form").waitFor({ timeout: 10_000 });
  },
  snippetEditor: async (page) => {
    await page.locator(".pg-item .pg-actions .btn").nth(2).click();
    await page.locator(".pg-editor").waitFor({ timeout: 10_000 });
  },
  notifGuide: async (page) => {
    await page.locator(".pg-inbox .pg-item").first().waitFor({ timeout: 10_000 });
    await page.locator(".pg-card-head > .btn").click();
    await page.locator(".pg-phones li").first().waitFor({ timeout: 10_000 });
  },
  linkDelivered: async (page) => {
    await page.locator(".pg-card-head .btn.primary").click();
    await page.locator(".pg-link .pg-pill.ok").waitFor({ timeout: 30_000 });
  },
  edge: async (page) => {
    await page.locator(".pg-arrange").waitFor({ timeout: 10_000 });
  },
  links: async (page) => {
    await page.locator(".pg-card-head .btn.primary").click();
    await page.locator(".pg-link").first().waitFor({ timeout: 10_000 });
  },
};

const VIEWS = [
  ["ko", "light"],
  ["en", "dark"],
  ["ja", "light"],
  ["vi", "dark"],
  ["de", "light"],
  ["ru", "dark"],
];

// Cases run a few at a time, each in a fresh context of its own: most of a
// case is waiting on the preview's timed replies (the share link's delivery
// takes seconds), not on the processor.
const AT_ONCE = 4;

export default async function ({ open, check, out, shots }) {
  const cases = Object.entries(PAGES).flatMap(([name, act]) =>
    (["aiManage", "snippetEditor", "notifGuide", "linkDelivered"].includes(name)
      ? VIEWS.filter(([lang]) => FEW.includes(lang))
      : VIEWS
    ).map(([lang, theme]) => ({ name, act, lang, theme })),
  );
  // The contact sheet keeps the cases' order, whichever ends first.
  const files = [];
  const run = async ({ name, act, lang, theme }, index) => {
    const label = `pages ${name} ${lang} ${theme}`;
    const { context, page, seen } = await open({ lang, theme });
    try {
      await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
      await page.locator(".nav .nav-list").nth(1).locator(".nav-item").nth(TOOL_INDEX[name]).click({ timeout: 10_000 });
      await act(page);
      const text = await page.locator("body").innerText();
      const raw = RAW_KEY.exec(text);
      check(`${label}: no raw key`, raw === null, raw?.[0] ?? "");
      const clipped = await page.evaluate(() =>
        [...document.querySelectorAll("main button, main [role=radio], main [role=tab], .modal button")]
          .filter(
            (b) =>
              b.offsetParent !== null && (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 2),
          )
          .map((b) => b.textContent || b.getAttribute("aria-label")),
      );
      if (lang === "de" || lang === "ru")
        check(`${label}: no clipped label`, clipped.length === 0, clipped.join(" | "));
      const file = join(out, `pages-${name}-${lang}-${theme}.png`);
      await page.screenshot({ path: file });
      files[index] = file;
      check(`${label}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
      check(`${label}: no policy report`, seen.violations.length === 0, seen.violations.join(" | "));
    } catch (e) {
      check(`${label}: ran`, false, String(e?.message ?? e));
    } finally {
      await context.close();
    }
  };
  let next = 0;
  const worker = async () => {
    while (next < cases.length) {
      const index = next++;
      await run(cases[index], index);
    }
  };
  await Promise.all(Array.from({ length: AT_ONCE }, worker));
  shots.push(...files.filter(Boolean));
}
