import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/messages/en";
import { ko } from "../../src/i18n/messages/ko";
import { ja } from "../../src/i18n/messages/ja";
import { zhCN } from "../../src/i18n/messages/zh-CN";
import { zhTW } from "../../src/i18n/messages/zh-TW";
import { es } from "../../src/i18n/messages/es";
import { ptBR } from "../../src/i18n/messages/pt-BR";
import { de } from "../../src/i18n/messages/de";
import { fr } from "../../src/i18n/messages/fr";
import { ru } from "../../src/i18n/messages/ru";
import { vi } from "../../src/i18n/messages/vi";
import { id } from "../../src/i18n/messages/id";
import { messageKeys } from "../browser/message-keys.mjs";

const DICTS: Record<string, Record<string, string>> = {
  ko,
  en,
  ja,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  es,
  "pt-BR": ptBR,
  de,
  fr,
  ru,
  vi,
  id,
};
// Texts that are rightly the same as the English one: names (all languages),
// or "lang:key" for a word a language shares with English.
const SAME_AS_ENGLISH = new Set(["app.name", "nav.myDrop", "cap.my_drop", "drop.title", "device.linkHint"]);
// Key caps: the name each language's keyboards print, English in most.
const KEY_CAPS = new Set(["pal.escKey"]);
const SOURCES = import.meta.glob("../../src/**/*.{ts,tsx}", {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

// A text's placeholders by name: "{n}", and a count's forms "{n|one:…|other:…}".
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)(?:\|[^{}]*)?\}/g)].map((m) => m[1]).sort();
// The forms a count is written in: each needs "other", and only the
// language's own plural categories.
const pluralForms = (text: string) =>
  [...text.matchAll(/\{[A-Za-z0-9_]+\|([^{}]*)\}/g)].map((m) =>
    m[1].split("|").map((part) => part.slice(0, part.indexOf(":"))),
  );

describe("dictionaries", () => {
  // The English file is the list of keys; the browser flows, which cannot
  // import it, read the same list off its text.
  it("the flows' list of keys is the English file's", () => {
    expect([...messageKeys()].sort()).toEqual(Object.keys(en).sort());
  });

  it.each(Object.keys(DICTS))("%s has English's keys, placeholders and line breaks", (lang) => {
    const dict = DICTS[lang];
    expect(Object.keys(dict).sort()).toEqual(Object.keys(en).sort());
    for (const key of Object.keys(en)) {
      expect([key, placeholders(dict[key])]).toEqual([key, placeholders(en[key])]);
      expect([key, dict[key].split("\n").length]).toEqual([key, en[key].split("\n").length]);
      expect([key, dict[key].trim() === dict[key] && dict[key] !== ""]).toEqual([key, true]);
    }
    expect(dict["welcome.body"]).toContain("\n");
  });

  it.each(Object.keys(DICTS))('%s writes counts in its own plural forms, never as "(s)"', (lang) => {
    const dict = DICTS[lang];
    const categories = new Set(new Intl.PluralRules(lang).resolvedOptions().pluralCategories);
    for (const key of Object.keys(dict)) {
      for (const forms of pluralForms(dict[key])) {
        expect([key, forms.includes("other"), forms.every((f) => categories.has(f as Intl.LDMLPluralRule))]).toEqual([
          key,
          true,
          true,
        ]);
      }
      expect([key, /\(s\)|\(e\)|\(en\)|\(ns\)|\(x\)/.test(dict[key])]).toEqual([key, false]);
    }
  });

  it.each(Object.keys(DICTS).filter((l) => l !== "en"))("%s translates rather than copies English", (lang) => {
    const copied = Object.keys(en).filter(
      (k) =>
        DICTS[lang][k] === en[k] && !SAME_AS_ENGLISH.has(k) && !SAME_AS_ENGLISH.has(`${lang}:${k}`) && !KEY_CAPS.has(k),
    );
    expect(copied).toEqual([]);
  });

  it("the short list names only texts that are the same", () => {
    for (const entry of SAME_AS_ENGLISH) {
      const [lang, key] = entry.includes(":") ? entry.split(":") : [null, entry];
      if (lang) expect([entry, DICTS[lang][key]]).toEqual([entry, en[key]]);
      else expect(Object.keys(DICTS).every((l) => DICTS[l][key] === en[key])).toBe(true);
    }
  });
});

describe("sources", () => {
  it("every literal key they translate is in English", () => {
    const missing: string[] = [];
    for (const [file, text] of Object.entries(SOURCES)) {
      for (const m of text.matchAll(/\bt\(\s*"([a-zA-Z]+\.[A-Za-z0-9_.]+)"/g)) {
        if (!(m[1] in en)) missing.push(`${file}: ${m[1]}`);
      }
      for (const m of text.matchAll(/\b(?:key|titleKey): "([a-zA-Z]+\.[A-Za-z0-9_.]+)"/g)) {
        if (!(m[1] in en)) missing.push(`${file}: ${m[1]}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it("write no words of their own into a view: what a view shows comes from the dictionaries", () => {
    // The key caps whose text is fixed: the same on every keyboard's
    // screen-edge and handoff hints.
    const fixedCaps = new Set(["Scroll Lock", "Ctrl", "Alt", "Backspace"]);
    const found: string[] = [];
    for (const [file, text] of Object.entries(SOURCES)) {
      if (!file.endsWith(".tsx")) continue;
      const code = text.replace(/^\s*\/\/.*$/gm, "");
      // Text between a tag and a closing tag, outside every expression.
      for (const m of code.matchAll(/<(\w+)[^<>]*>([^<>{}]*[A-Za-z]{2,}[^<>{}]*)<\/(\w+)>/g)) {
        if (!(m[1] === "kbd" && fixedCaps.has(m[2].trim()))) found.push(`${file}: ${m[2].trim()}`);
      }
      for (const m of code.matchAll(/\b(aria-label|title|alt)="([^"]*[A-Za-z]{2,}[^"]*)"/g))
        found.push(`${file}: ${m[1]} ${m[2]}`);
    }
    expect(found).toEqual([]);
  });

  it("never turn text into HTML", () => {
    const forbidden = /dangerouslySetInnerHTML|\.innerHTML|\.outerHTML|insertAdjacentHTML|document\.write/;
    const offenders = Object.entries(SOURCES)
      .filter(([, text]) => forbidden.test(text))
      .map(([file]) => file);
    expect(offenders).toEqual([]);
  });
});
