import { en, type messages } from "./messages/en";
import { ko } from "./messages/ko";
import type { Lang } from "./languages";

export type Dict = Readonly<Record<string, string>>;
export type Vars = Readonly<Record<string, string | number | boolean | null | undefined>>;
// Every message key is one of the English file's (messages/en.ts), so that a
// missing or misspelt key fails the type check.
export type MessageKey = keyof typeof messages;
export type TFunc = (key: MessageKey, vars?: Vars) => string;
// A key made at run time from a name the back end sends (a capability, a
// reason): not checked, and shown as written when no dictionary has it.
export const runtimeKey = (key: string): MessageKey => key as MessageKey;

// Korean and English come with the main script; the others load on demand
// as chunks of their own.
export type Loaders = Partial<Record<Lang, () => Promise<Dict>>>;

const LOADERS: Loaders = {
  ja: () => import("./messages/ja").then((m) => m.ja),
  "zh-CN": () => import("./messages/zh-CN").then((m) => m.zhCN),
  "zh-TW": () => import("./messages/zh-TW").then((m) => m.zhTW),
  es: () => import("./messages/es").then((m) => m.es),
  "pt-BR": () => import("./messages/pt-BR").then((m) => m.ptBR),
  de: () => import("./messages/de").then((m) => m.de),
  fr: () => import("./messages/fr").then((m) => m.fr),
  ru: () => import("./messages/ru").then((m) => m.ru),
  vi: () => import("./messages/vi").then((m) => m.vi),
  id: () => import("./messages/id").then((m) => m.id),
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

// "{name}", or a count's forms: "{n|one:# file|other:# files}", each form
// under its plural category in the text's language, "#" standing for the
// number. A language without forms writes the plain placeholder.
const PLACEHOLDER = /\{([A-Za-z0-9_]+)(?:\|([^{}]*))?\}/g;

const pluralRules = new Map<string, Intl.PluralRules>();
function pluralCategory(lang: string, n: number): string {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return rules.select(n);
}

// The form of a count for its category, "other" when the text has none for it.
function pluralForm(forms: string, lang: string, value: unknown): string | null {
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n)) return null;
  const byCategory = new Map<string, string>();
  for (const part of forms.split("|")) {
    const colon = part.indexOf(":");
    if (colon > 0) byCategory.set(part.slice(0, colon), part.slice(colon + 1));
  }
  const form = byCategory.get(pluralCategory(lang, n)) ?? byCategory.get("other");
  return form === undefined ? null : form.replace(/#/g, String(value));
}

// Marks, embeddings, overrides and isolates that steer the text direction,
// and the invisible characters that make one text look like another.
const DIRECTION_CONTROLS = /[\u061C\u200B\u200E\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g;
// Letters of right-to-left scripts (Hebrew, Arabic and their neighbours,
// their presentation forms, and the right-to-left blocks beyond the BMP).
const RIGHT_TO_LEFT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC]|\uD802[\uDC00-\uDFFF]|\uD803[\uDC00-\uDFFF]/;

// Text without direction controls.
export const withoutDirectionControls = (text: string): string => text.replace(DIRECTION_CONTROLS, "");

// A value put inside a sentence (a device's name, a file, a link): without
// direction controls, and kept to itself (first strong isolate … pop) when
// it holds right-to-left letters, so that it cannot pull the sentence's own
// words and stops around it.
export function keptApart(text: string): string {
  const clean = withoutDirectionControls(text);
  return RIGHT_TO_LEFT.test(clean) ? `\u2068${clean}\u2069` : clean;
}

// Fills every placeholder of the text once, from the text as written: a
// value that itself looks like a placeholder stays as it is. Text values
// are kept apart from the sentence around them.
export function fill(text: string, vars?: Vars, lang: string = "en"): string {
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name: string, forms: string | undefined) => {
    if (!Object.prototype.hasOwnProperty.call(vars, name)) return whole;
    const value = vars[name];
    if (forms === undefined) return typeof value === "string" ? keptApart(value) : String(value);
    return pluralForm(forms, lang, value) ?? whole;
  });
}

export function translator(lang: Lang): TFunc {
  const dict = loaded.get(lang);
  if (!dict) return (key, vars) => fill(en[key] ?? key, vars, "en");
  return (key, vars) => (dict[key] !== undefined ? fill(dict[key], vars, lang) : fill(en[key] ?? key, vars, "en"));
}

export function resetDictsForTests(): void {
  resetLoaded();
}
