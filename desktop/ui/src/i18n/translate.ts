import { en, type messages } from "./dict/en";
import { ko } from "./dict/ko";
import type { Lang } from "./languages";

export type Dict = Readonly<Record<string, string>>;
export type Vars = Readonly<Record<string, string | number | boolean | null | undefined>>;
// Every message key is one of the English dictionary's, so that a missing or
// misspelt key fails the type check.
export type MessageKey = keyof typeof messages;
export type TFunc = (key: MessageKey, vars?: Vars) => string;
// A key made at run time from a name the back end sends (a capability, a
// reason): not checked, and shown as written when no dictionary has it.
export const runtimeKey = (key: string): MessageKey => key as MessageKey;

// Korean and English come with the main script; the others load on demand
// as chunks of their own.
export type Loaders = Partial<Record<Lang, () => Promise<Dict>>>;

const LOADERS: Loaders = {
  ja: () => import("./dict/ja").then((m) => m.ja),
  "zh-CN": () => import("./dict/zh-CN").then((m) => m.zhCN),
  "zh-TW": () => import("./dict/zh-TW").then((m) => m.zhTW),
  es: () => import("./dict/es").then((m) => m.es),
  "pt-BR": () => import("./dict/pt-BR").then((m) => m.ptBR),
  de: () => import("./dict/de").then((m) => m.de),
  fr: () => import("./dict/fr").then((m) => m.fr),
  ru: () => import("./dict/ru").then((m) => m.ru),
  vi: () => import("./dict/vi").then((m) => m.vi),
  id: () => import("./dict/id").then((m) => m.id),
};

const loaded = new Map<Lang, Dict>();

function resetLoaded(): void {
  loaded.clear();
  loaded.set("ko", ko);
  loaded.set("en", en);
}
resetLoaded();

export const isLoaded = (lang: Lang): boolean => loaded.has(lang);

// Loads a language's dictionary once; a failed load leaves the language on
// English and is not an error.
export async function loadDict(lang: Lang, loaders: Loaders = LOADERS): Promise<void> {
  if (loaded.has(lang)) return;
  const load = loaders[lang];
  if (!load) return;
  try {
    loaded.set(lang, await load());
  } catch (e) {
    console.warn("translation bundle failed to load", lang, e);
  }
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Fills every placeholder of the text once, from the text as written: a
// value that itself looks like a placeholder stays as it is.
export function fill(text: string, vars?: Vars): string {
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole);
}

export function translator(lang: Lang): TFunc {
  const dict = loaded.get(lang) ?? en;
  return (key, vars) => fill(dict[key] ?? en[key] ?? key, vars);
}

export function resetDictsForTests(): void {
  resetLoaded();
}
