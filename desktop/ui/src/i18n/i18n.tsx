import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { effectiveLang, readLangPref, storeLangPref, type Lang, type LangPref } from "./languages";
import { loadDict, translator, type Loaders, type TFunc } from "./translate";

export interface I18n {
  t: TFunc;
  lang: Lang;
  pref: LangPref;
  setLang: (pref: LangPref) => void;
}

const I18nContext = createContext<I18n>({ t: translator("en"), lang: "en", pref: "system", setLang: () => {} });

export const useI18n = (): I18n => useContext(I18nContext);
export const useT = (): TFunc => useContext(I18nContext).t;

// Before the first render: the stored preference, its language, and that
// language's dictionary loaded (or failed).
export async function prepareLanguage(): Promise<{ pref: LangPref; lang: Lang }> {
  const pref = readLangPref();
  const lang = effectiveLang(pref);
  await loadDict(lang);
  return { pref, lang };
}

export function I18nProvider({
  initial,
  loaders,
  children,
}: {
  initial: { pref: LangPref; lang: Lang };
  loaders?: Loaders;
  children: ReactNode;
}) {
  const [pref, setPref] = useState<LangPref>(initial.pref);
  const [lang, setLangState] = useState<Lang>(initial.lang);
  const latest = useRef(0);

  // The new language shows only once its dictionary is there; a later
  // choice overtakes an earlier one still loading.
  const switchTo = useCallback(
    (next: Lang) => {
      const ticket = ++latest.current;
      void loadDict(next, loaders).then(() => {
        if (ticket === latest.current) setLangState(next);
      });
    },
    [loaders],
  );

  const setLang = useCallback(
    (next: LangPref) => {
      setPref(next);
      storeLangPref(next);
      switchTo(effectiveLang(next));
    },
    [switchTo],
  );

  useEffect(() => {
    if (pref !== "system") return;
    const onChange = () => switchTo(effectiveLang("system"));
    window.addEventListener("languagechange", onChange);
    return () => window.removeEventListener("languagechange", onChange);
  }, [pref, switchTo]);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const value = useMemo<I18n>(() => ({ t: translator(lang), lang, pref, setLang }), [lang, pref, setLang]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}
