// Contrast of every control in both themes, as Chromium paints them: the
// computed colours of each button, field, switch, tab, segment and row on
// every page, in the dialogs, the palette and the dock. Text needs 4.5:1
// (3:1 when large) against what lies behind it; an icon-only control's
// icon, a field's or switch's boundary and a selected item's mark 3:1
// (WCAG 2.1 AA, 1.4.3 and 1.4.11). Disabled controls are exempt, as there.
import { join } from "node:path";

// Runs in the page: what fails, one line each.
function audit(where) {
  // A computed colour: rgb()/rgba(), or color(srgb …) as a mix computes to.
  const rgba = (text) => {
    const legacy = /rgba?\(([^)]+)\)/.exec(text ?? "");
    if (legacy) {
      const [r, g, b, a = 1] = legacy[1]
        .split(/[\s,/]+/)
        .filter(Boolean)
        .map(Number);
      return { r, g, b, a };
    }
    const srgb = /color\(srgb ([^)]+)\)/.exec(text ?? "");
    if (srgb) {
      const [r, g, b, a = 1] = srgb[1]
        .split(/[\s/]+/)
        .filter(Boolean)
        .map(Number);
      return { r: r * 255, g: g * 255, b: b * 255, a };
    }
    throw new Error(`a colour this check cannot read: ${text}`);
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (x, y) => (x * top.a + y * under.a * (1 - top.a)) / a;
    return { r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a };
  };
  const luminance = ({ r, g, b }) => {
    const lin = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (x, y) => {
    const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };
  const styles = new Map();
  const style = (el) => {
    if (!styles.has(el)) styles.set(el, getComputedStyle(el));
    return styles.get(el);
  };
  // How much of an element shows through its own and its ancestors' opacity.
  const opacities = new Map();
  const opacity = (el) => {
    if (!el || el.nodeType !== 1) return 1;
    if (!opacities.has(el)) opacities.set(el, Number(style(el).opacity) * opacity(el.parentElement));
    return opacities.get(el);
  };
  // The colour behind an element (with its own background when `own`): the
  // backgrounds from the page down to it, laid over one another.
  const canvas = rgba(style(document.documentElement).backgroundColor)?.a
    ? rgba(style(document.documentElement).backgroundColor)
    : rgba(style(document.body).backgroundColor);
  const painted = new Map();
  const behind = (el, own) => {
    const n = own ? el : el.parentElement;
    if (!n || n.nodeType !== 1) return { ...canvas, a: 1 };
    if (!painted.has(n)) {
      const under = behind(n, false);
      const c = rgba(style(n).backgroundColor);
      painted.set(n, c && c.a > 0 ? over({ ...c, a: c.a * Number(style(n).opacity) }, under) : under);
    }
    return painted.get(n);
  };
  const shown = (el) => el.getClientRects().length > 0 && style(el).visibility === "visible" && opacity(el) > 0.05;
  const name = (el) =>
    `${el.tagName.toLowerCase()}${
      el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""
    } “${(el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 30)}”`;
  const disabled = (el) => el.closest("[disabled], [aria-disabled=true]") !== null;
  const fails = [];
  const need = (ok, what) => {
    if (!ok) fails.push(`${where}: ${what}`);
  };

  const CONTROLS =
    "button, [role=button], [role=tab], [role=radio], [role=switch], [role=option], [role=checkbox], " +
    "a.btn, a.link-btn, select, input:not([type=hidden]), textarea, .nav-item";
  // With a dialog open, what it covers is out of reach: the dialog alone.
  const scope = [...document.querySelectorAll(".backdrop")].pop() ?? document;
  const controls = [...scope.querySelectorAll(CONTROLS)].filter(shown);
  for (const c of controls) {
    if (disabled(c)) continue;
    // Text: each element of the control that holds text of its own.
    const texts = [c, ...c.querySelectorAll("*")].filter(
      (n) => shown(n) && [...n.childNodes].some((t) => t.nodeType === 3 && t.textContent.trim() !== ""),
    );
    for (const n of texts) {
      const s = style(n);
      const bg = behind(n, true);
      const fg = over({ ...rgba(s.color), a: rgba(s.color).a * opacity(n) }, bg);
      const size = parseFloat(s.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
      const r = ratio(fg, bg);
      need(r >= (large ? 3 : 4.5), `text of ${name(n)} ${r.toFixed(2)}:1`);
    }
    if (/^(INPUT|SELECT|TEXTAREA)$/.test(c.tagName)) {
      const s = style(c);
      const bg = behind(c, true);
      const r = ratio(over(rgba(s.color), bg), bg);
      need(r >= 4.5, `text of ${name(c)} ${r.toFixed(2)}:1`);
      if (c.placeholder && !c.value) {
        const p = rgba(style(c, "::placeholder").color);
        const rp = ratio(over(p, bg), bg);
        need(rp >= 4.5, `placeholder of ${name(c)} ${rp.toFixed(2)}:1`);
      }
    }
    // An icon alone names the control: the icon must stand out.
    if (texts.length === 0 && !/^(INPUT|SELECT|TEXTAREA)$/.test(c.tagName)) {
      const icon = c.querySelector("svg");
      if (icon && shown(icon)) {
        const bg = behind(c, true);
        const tint = rgba(style(icon).color);
        const r = ratio(over({ ...tint, a: tint.a * opacity(icon) }, bg), bg);
        need(r >= 3, `icon of ${name(c)} ${r.toFixed(2)}:1`);
      }
    }
    // A field's or a switch's edge is what shows where it is.
    const fieldLike =
      (/^(INPUT|SELECT|TEXTAREA)$/.test(c.tagName) && !/^(checkbox|radio|range)$/.test(c.type)) ||
      c.getAttribute("role") === "switch";
    if (fieldLike) {
      // A field drawn without an edge of its own is the box that holds it
      // (a search bar): that box's edge counts.
      const edgeOf = (el) => {
        const s = style(el);
        const outer = behind(el, false);
        const edges = ["Top", "Right", "Bottom", "Left"]
          .filter((side) => parseFloat(s[`border${side}Width`]) >= 1)
          .map((side) => ratio(over(rgba(s[`border${side}Color`]), outer), outer));
        return Math.max(ratio(behind(el, true), outer), ...edges);
      };
      let box = c;
      while (
        edgeOf(box) < 1.05 &&
        box.parentElement &&
        box.parentElement.children.length <= 4 &&
        box.parentElement !== document.body
      )
        box = box.parentElement;
      const best = edgeOf(box);
      need(best >= 3, `edge of ${name(c)} ${best.toFixed(2)}:1`);
    }
  }

  // A selected item's mark against what lies around it, beside an item of
  // its group that is not selected.
  const selected = controls.filter((c) =>
    c.matches(
      "[aria-checked=true]:not([role=switch]), [aria-selected=true], " + "[aria-current=page], [aria-pressed=true]",
    ),
  );
  for (const c of selected) {
    const group =
      c.closest("[role=radiogroup], [role=tablist], [role=listbox], ul, nav, .segmented") ?? c.parentElement;
    const peer = [...group.querySelectorAll(CONTROLS)].find(
      (p) =>
        p !== c &&
        shown(p) &&
        p.tagName === c.tagName &&
        p.getAttribute("role") === c.getAttribute("role") &&
        !p.matches("[aria-checked=true], [aria-selected=true], " + "[aria-current=page], [aria-pressed=true]"),
    );
    if (!peer) continue;
    const s = style(c);
    const ps = style(peer);
    const outer = behind(c, false);
    const marks = [];
    if (s.backgroundColor !== ps.backgroundColor) marks.push(ratio(behind(c, true), outer));
    for (const side of ["Top", "Right", "Bottom", "Left"]) {
      const w = parseFloat(s[`border${side}Width`]);
      if (
        w >= 1 &&
        (s[`border${side}Color`] !== ps[`border${side}Color`] || w !== parseFloat(ps[`border${side}Width`]))
      ) {
        marks.push(ratio(over(rgba(s[`border${side}Color`]), outer), outer));
      }
    }
    // An inset ring or bar drawn with a shadow.
    for (const m of s.boxShadow.matchAll(/((?:rgba?|color)\([^)]+\))([^,]*inset)/g)) {
      if (!ps.boxShadow.includes(m[0])) marks.push(ratio(over(rgba(m[1]), behind(c, true)), behind(c, true)));
    }
    // A mark only the selected item shows.
    for (const icon of c.querySelectorAll("svg")) {
      if (shown(icon) && peer.querySelectorAll("svg").length < c.querySelectorAll("svg").length) {
        marks.push(ratio(over(rgba(style(icon).color), behind(c, true)), behind(c, true)));
      }
    }
    const best = Math.max(0, ...marks);
    need(best >= 3, `selected ${name(c)} stands out ${best.toFixed(2)}:1`);
  }
  return { fails, controls: controls.length, selected: selected.length };
}

export default async function ({ open, check, out, shots }) {
  for (const theme of ["light", "dark"]) {
    let total = 0;
    const report = async (page, where) => {
      const { fails, controls } = await page.evaluate(audit, `${theme} ${where}`);
      total += controls;
      check(`contrast ${theme} ${where}: every control`, fails.length === 0, fails.join(" | "));
    };
    const shot = async (page, name) => {
      const path = join(out, `contrast-${theme}-${name}.png`);
      await page.screenshot({ path });
      shots.push(path);
    };

    // Every page the sidebar reaches, and every tab of the settings page.
    {
      const { context, page } = await open({ theme, query: "?simulate=online" });
      await page.locator(".nav-item.device").first().waitFor({ timeout: 30_000 });
      await page.waitForTimeout(500);
      await report(page, "welcome");
      const items = await page.locator(".sidebar .nav-item").count();
      for (let i = 0; i < items; i++) {
        const item = page.locator(".sidebar .nav-item").nth(i);
        const label = ((await item.getAttribute("title")) || (await item.textContent()) || `${i}`).trim();
        // A dialog open over the page (one the last entry opened, or a
        // request the preview makes up, which may come at any moment):
        // checked, then closed.
        for (let tries = 0; ; tries++) {
          for (let d = 0; await page.locator(".backdrop").count(); d++) {
            if (d === 0) await report(page, `dialog before ${label}`);
            if (d > 4) throw new Error(`a dialog does not close: ${await page.locator(".backdrop").innerText()}`);
            // Escape, or the first of its actions (Deny, Cancel) for a request that wants an answer.
            if (d === 0) await page.keyboard.press("Escape");
            else await page.locator(".backdrop .modal-actions button").first().click();
            await page.waitForTimeout(300);
          }
          try {
            await item.click({ timeout: 3000 });
            break;
          } catch (e) {
            if (tries === 3) throw e;
          }
        }
        await page.waitForTimeout(600);
        await report(page, label);
        if (i < 2 || label === "Settings") await shot(page, label.replace(/\W+/g, "-"));
        if (label === "Settings") {
          const tabs = page.locator(".settings-page [role=tab]");
          for (let t = 1; t < (await tabs.count()); t++) {
            await tabs.nth(t).click();
            await page.waitForTimeout(500);
            await report(page, `Settings tab ${t}`);
          }
        }
      }
      // The palette, with a row chosen.
      await page.keyboard.press("Control+k");
      await page.locator(".palette").waitFor();
      await page.keyboard.press("ArrowDown");
      await report(page, "palette");
      await shot(page, "palette");
      await context.close();
    }

    // The quick-send dialog, then the dock while a send runs and once it ended.
    {
      const { context, page } = await open({ theme, query: "?send" });
      await page.clock.install();
      await page.reload();
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      await report(page, "quick send");
      await shot(page, "quick-send");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await page.clock.runFor(450);
      await page.locator(".dock-row").first().waitFor();
      await report(page, "dock running");
      await page.clock.runFor(4000);
      await report(page, "dock still");
      await shot(page, "dock");
      await context.close();
    }

    // A consent request.
    {
      const { context, page } = await open({ theme, query: "?simulate=online,consent" });
      await page.getByRole("alertdialog").waitFor({ timeout: 30_000 });
      await report(page, "consent");
      await shot(page, "consent");
      await context.close();
    }
    check(`contrast ${theme}: controls were found`, total > 200, String(total));
  }
}
