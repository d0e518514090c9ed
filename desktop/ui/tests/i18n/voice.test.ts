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

// Each dictionary read as one voice: no English left in it, one form of
// address, and the key names its language's keyboards print.
const TRANSLATIONS: Record<string, Record<string, string>> = {
  ko,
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

// Words that stay as they are in every language: product, protocol and
// format names, and the key names every keyboard prints.
const NAMES = new Set([
  "vantler",
  "hub",
  "android",
  "windows",
  "office",
  "anthropic",
  "messages",
  "api",
  "obs",
  "virtual",
  "camera",
  "zoom",
  "teams",
  "meet",
  "pdf",
  "hwp",
  "hwpx",
  "lan",
  "usb",
  "wi-fi",
  "app",
  "ctrl",
  "alt",
  "shift",
  "win",
  "enter",
  "esc",
  "marrowfield",
  "labs",
]);
// Words a language shares with English.
const OWN_WORDS: Record<string, Set<string>> = {
  fr: new Set(["documents", "photos", "notifications"]),
  de: new Set(["text"]),
  id: new Set(["log", "audit"]),
};

// A text's words, without its placeholders and the category names of its
// counts' forms ("{n|one:# file|other:# files}" reads "file files").
const words = (text: string) =>
  text
    .replace(/\{[A-Za-z0-9_]+\}/g, " ")
    .replace(/(?:\{[A-Za-z0-9_]+|)\|(?:zero|one|two|few|many|other):/g, " ")
    .match(/[A-Za-z][A-Za-z'’-]*/g) ?? [];

// Runs of three or more words of the key's English text in its translation
// that are not all names: a sentence, or part of one, left untranslated.
function englishRuns(lang: string, key: string, text: string): string[] {
  const english = new Set(
    words(en[key])
      .map((w) => w.toLowerCase())
      .filter((w) => w.length >= 3),
  );
  const shared = (w: string) => NAMES.has(w.toLowerCase()) || (OWN_WORDS[lang]?.has(w.toLowerCase()) ?? false);
  const runs: string[][] = [];
  let run: string[] = [];
  for (const w of [...words(text), ""]) {
    if (english.has(w.toLowerCase())) {
      run.push(w);
      continue;
    }
    if (run.length >= 3 && !run.every(shared)) runs.push(run);
    run = [];
  }
  return runs.map((r) => `${key}: ${r.join(" ")}`);
}

// The forms of address a language has, each as the words that show it
// (only where a word tells them apart; Korean and Japanese rarely address
// the reader with a word at all).
// A word among these, whole, in any script ("tes" is not inside "êtes").
const anyOf = (list: string, flags = "iu") => new RegExp(`(?<![\\p{L}’'])(${list})(?![\\p{L}])`, flags);
const ADDRESS: Record<string, Record<string, RegExp>> = {
  // Formal "Sie" is capitalised wherever it stands; "sie" (they) is not.
  de: { du: anyOf("du|dich|dir|dein\\p{L}*"), Sie: anyOf("Sie|Ihnen|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres", "u") },
  fr: { tu: anyOf("tu|toi|ton|ta|tes|t’\\p{L}+"), vous: anyOf("vous|votre|vos") },
  es: { tú: anyOf("tú|tu|tus|ti|contigo"), usted: anyOf("usted|ustedes") },
  "pt-BR": { você: anyOf("você|vocês"), tu: anyOf("tu|teu|tua|teus|tuas|contigo") },
  ru: {
    ты: anyOf("ты|тебя|тебе|тобой|твой|твоя|твоё|твои|твоего|твоей|твоих|твоим"),
    вы: anyOf("вы|вас|вам|вами|ваш|ваша|ваше|ваши|вашего|вашей|ваших|вашим"),
  },
  "zh-CN": { 你: /你/, 您: /您/ },
  "zh-TW": { 你: /你/, 您: /您/ },
  id: { Anda: anyOf("Anda", "u"), kamu: anyOf("kamu|kau|engkau") },
  vi: { bạn: anyOf("bạn"), "quý khách": anyOf("quý khách|quý vị") },
};

// Key names where a language's keyboards print their own, as [English, its own].
const KEY_NAMES: Record<string, [string, string][]> = {
  de: [
    ["Ctrl", "Strg"],
    ["Shift", "Umschalt"],
    ["Enter", "Eingabe"],
    ["Del", "Entf"],
  ],
  fr: [
    ["Shift", "Maj"],
    ["Enter", "Entrée"],
    ["Esc", "Échap"],
  ],
  es: [
    ["Shift", "Mayús"],
    ["Enter", "Intro"],
  ],
};

describe("each translation in one voice", () => {
  it.each(Object.keys(TRANSLATIONS))("%s leaves no English sentence in a text", (lang) => {
    const dict = TRANSLATIONS[lang];
    expect(Object.keys(dict).flatMap((k) => englishRuns(lang, k, dict[k]))).toEqual([]);
  });

  it.each(Object.keys(ADDRESS))("%s addresses the reader one way", (lang) => {
    const dict = TRANSLATIONS[lang];
    const uses = Object.entries(ADDRESS[lang])
      .map(([form, re]) => [form, Object.keys(dict).filter((k) => re.test(dict[k]))] as const)
      .filter(([, keys]) => keys.length > 0);
    // When two forms occur, the rarer one's keys are the ones to look at.
    const rarer = uses.length > 1 ? [...uses].sort((a, b) => a[1].length - b[1].length)[0] : null;
    expect(rarer).toBeNull();
  });

  it.each(Object.keys(KEY_NAMES))("%s names keys as its keyboards print them", (lang) => {
    const dict = TRANSLATIONS[lang];
    const wrong = KEY_NAMES[lang].flatMap(([english, own]) =>
      Object.keys(dict)
        .filter((k) => anyOf(english, "u").test(dict[k]))
        .map((k) => `${k}: ${english}, not ${own}`),
    );
    expect(wrong).toEqual([]);
  });

  it("the checks see what they look for", () => {
    expect(englishRuns("fr", "quick.lead", en["quick.lead"])).not.toEqual([]);
    expect(
      englishRuns("de", "webcam.step3", "Wähle in Zoom, Teams oder Meet „OBS Virtual Camera“ als Kamera."),
    ).toEqual([]);
    expect(ADDRESS.de.Sie.test("Prüfen Sie Ihre Verbindung")).toBe(true);
    expect(ADDRESS.de.Sie.test("Sie sind da, und sie bleiben")).toBe(true);
    expect(ADDRESS.de.Sie.test("Die Dateien, wenn sie da sind")).toBe(false);
    expect(ADDRESS.de.du.test("Verbinde dein Handy")).toBe(true);
  });
});
