// The twelve interface languages, in the order of the language picker.
export const LANGUAGES = [
  { code: "ko", native: "한국어", english: "Korean" },
  { code: "en", native: "English", english: "English" },
  { code: "ja", native: "日本語", english: "Japanese" },
  { code: "zh-CN", native: "简体中文", english: "Chinese (Simplified)" },
  { code: "zh-TW", native: "繁體中文", english: "Chinese (Traditional)" },
  { code: "es", native: "Español", english: "Spanish" },
  { code: "pt-BR", native: "Português (Brasil)", english: "Portuguese (Brazil)" },
  { code: "de", native: "Deutsch", english: "German" },
  { code: "fr", native: "Français", english: "French" },
  { code: "ru", native: "Русский", english: "Russian" },
  { code: "vi", native: "Tiếng Việt", english: "Vietnamese" },
  { code: "id", native: "Bahasa Indonesia", english: "Indonesian" },
] as const;

export type Lang = (typeof LANGUAGES)[number]["code"];
export type LangPref = Lang | "system";
export const LANG_CODES: readonly Lang[] = LANGUAGES.map((l) => l.code);
export const PREF_KEY = "vhb.lang";

export const isLang = (value: unknown): value is Lang =>
  typeof value === "string" && (LANG_CODES as string[]).includes(value);

export function readLangPref(): LangPref {
  try {
    const stored = globalThis.localStorage?.getItem(PREF_KEY);
    return stored === "system" || isLang(stored) ? stored : "system";
  } catch {
    return "system";
  }
}

export function storeLangPref(pref: LangPref): void {
  try {
    globalThis.localStorage?.setItem(PREF_KEY, pref);
  } catch {
    // Storage refused: the choice lasts for this page only.
  }
}

// One browser language tag to an interface language, or nothing.
export function langFromTag(tag: string): Lang | null {
  const parts = tag.replace(/_/g, "-").toLowerCase().split("-");
  const first = parts[0];
  if (first === "zh")
    return parts.some((p) => p === "hant" || p === "tw" || p === "hk" || p === "mo") ? "zh-TW" : "zh-CN";
  if (first === "pt") return "pt-BR";
  if (first === "in") return "id";
  return isLang(first) ? first : null;
}

export function browserLanguages(): readonly string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length > 0) return nav.languages;
  return nav.language ? [nav.language] : [];
}

export function detectSystemLang(tags: readonly string[] = browserLanguages()): Lang {
  for (const tag of tags) {
    const lang = langFromTag(tag);
    if (lang) return lang;
  }
  return "en";
}

export const effectiveLang = (pref: LangPref, tags?: readonly string[]): Lang =>
  pref === "system" ? detectSystemLang(tags) : pref;
