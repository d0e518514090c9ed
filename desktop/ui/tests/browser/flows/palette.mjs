// The command palette and the drop overlay in the preview: Ctrl+K runs a
// device command, a file drag from the shell shows the devices as targets.
import { join } from "node:path";
import { messageKeys } from "../message-keys.mjs";

const KEYS = messageKeys();
const PATHS = ["C:\\Users\\me\\Pictures\\beach.jpg", "C:\\Users\\me\\Documents\\plan.pdf"];

export default async function ({ open, check, out, shots }) {
  const consoleErrors = [];
  const start = async (opts) => {
    const run = await open(opts);
    run.page.on("console", (m) => m.type() === "error" && consoleErrors.push(`${opts.lang}: ${m.text()}`));
    await run.page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
    return run;
  };
  const rawKeys = async (page) => {
    const text = await page.evaluate(() => document.body.innerText);
    return [...text.matchAll(/\b[a-zA-Z]+\.[a-zA-Z0-9_.]+\b/g)].map((m) => m[0]).filter((w) => KEYS.has(w));
  };
  // Labels that must show whole: the palette's footer, section titles and
  // group tags, and the overlay's title, hint and tile texts.
  const clipped = (page) =>
    page.evaluate(() =>
      Array.from(
        document.querySelectorAll(
          ".palette-foot span, .palette-section, .palette-tag, .modal-head h2, .modal-lead, .drop-tile-name, .drop-tile-state",
        ),
      )
        .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
        .map((el) => el.textContent),
    );
  const shellDrag = (page, type, position = { x: 4, y: 4 }) =>
    page.evaluate(
      ([t, p, paths]) =>
        window.dispatchEvent(new CustomEvent("vhb-demo-drag-drop", { detail: { type: t, paths, position: p } })),
      [type, position, PATHS],
    );
  const tileCentre = (page, name) =>
    page.evaluate(
      ([n]) => {
        const tile = Array.from(document.querySelectorAll(".drop-tile")).find((el) => el.textContent.includes(n));
        const r = tile.getBoundingClientRect();
        return {
          x: Math.round((r.x + r.width / 2) * devicePixelRatio),
          y: Math.round((r.y + r.height / 2) * devicePixelRatio),
        };
      },
      [name],
    );

  {
    const { context, page, seen } = await start({ lang: "en" });
    const second = (await page.locator(".nav-item.device .device-name").nth(1).textContent()).trim();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "Quick actions" });
    await dialog.waitFor();
    check(
      "palette: Ctrl+K opens it with the focus in the field",
      await page.evaluate(() => document.activeElement?.getAttribute("role") === "combobox"),
    );
    await page.keyboard.type(`open ${second.toLowerCase()}`);
    const first = page.locator(".palette-row").first();
    check(
      "palette: the device command comes first",
      (await first.textContent()).startsWith(`Open ${second}`),
      await first.textContent(),
    );
    check("palette: the matched characters are marked", (await first.locator("mark").count()) > 0);
    const file = join(out, "palette-en-query.png");
    await page.screenshot({ path: file });
    shots.push(file);
    await page.keyboard.press("Enter");
    await page
      .waitForFunction((n) => document.querySelector("h1")?.textContent === n, second, { timeout: 5000 })
      .then(
        () => check("palette: Enter runs the device command", true),
        async () => check("palette: Enter runs the device command", false, await page.locator("h1").textContent()),
      );
    check("palette: closed after running", (await dialog.count()) === 0);
    await page.keyboard.press("Control+k");
    await dialog.waitFor();
    check(
      "palette: the command shows under Recent",
      (await page.locator(".palette-section").first().textContent()) === "Recent" &&
        (await page.locator(".palette-row").first().textContent()).startsWith(`Open ${second}`),
    );
    await page.keyboard.type("pair");
    await page.keyboard.press("Escape");
    check(
      "palette: the first Escape clears the text",
      (await page.getByRole("combobox").inputValue()) === "" && (await dialog.count()) === 1,
    );
    await page.keyboard.press("Escape");
    check("palette: the second Escape closes it", (await dialog.count()) === 0);
    check("palette: no raw key", (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" "));
    check("palette: no script error", seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }

  for (const [lang, theme] of [
    ["ko", "dark"],
    ["en", "light"],
    ["de", "light"],
    ["ru", "dark"],
  ]) {
    const { context, page, seen } = await start({ lang, theme });
    await page.keyboard.press("Control+k");
    await page.locator(".palette").waitFor();
    if (lang === "ko" || lang === "de") {
      const file = join(out, `palette-${lang}-${theme}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    }
    check(`palette ${lang}: nothing clipped`, (await clipped(page)).length === 0, (await clipped(page)).join(" | "));
    check(`palette ${lang}: no raw key`, (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" "));
    await page.keyboard.press("Escape");

    // A drag from the file manager, as the shell reports it.
    await shellDrag(page, "enter");
    const overlay = page.locator(".drop-tiles");
    await overlay.waitFor({ timeout: 5000 }).then(
      () => check(`drop ${lang}: the overlay shows`, true),
      () => check(`drop ${lang}: the overlay shows`, false),
    );
    const target = (await page.locator(".drop-tile .drop-tile-name").first().textContent()).trim();
    await shellDrag(page, "over", await tileCentre(page, target));
    check(
      `drop ${lang}: the tile under the pointer is lit`,
      (await page.locator(".drop-tile.lit .drop-tile-name").textContent()).trim() === target,
    );
    if (lang !== "de") {
      const file = join(out, `drop-${lang}-${theme}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    }
    check(`drop ${lang}: nothing clipped`, (await clipped(page)).length === 0, (await clipped(page)).join(" | "));
    check(`drop ${lang}: no raw key`, (await rawKeys(page)).length === 0, (await rawKeys(page)).join(" "));
    await shellDrag(page, "drop", await tileCentre(page, target));
    check(`drop ${lang}: the overlay goes on drop`, (await overlay.count()) === 0);
    if (lang === "en") {
      const toast = page.locator(".toast", { hasText: `Sending 2 files to ${target}…` });
      await toast.waitFor({ timeout: 5000 }).then(
        () => check("drop: the send is announced", true),
        () => check("drop: the send is announced", false),
      );
    }
    check(`palette and drop ${lang}: no script error`, seen.errors.length === 0, seen.errors.join(" | "));
    await context.close();
  }
  check("palette and drop: no console error", consoleErrors.length === 0, consoleErrors.join(" | "));
}
