import { useId } from "react";
import { useI18n } from "../i18n/i18n";
import { LANGUAGES, detectSystemLang, isLang } from "../i18n/languages";

export function LanguagePicker() {
  const { t, pref, setLang } = useI18n();
  const id = useId();
  const system = LANGUAGES.find((l) => l.code === detectSystemLang())!;
  return (
    <label className="field" htmlFor={id}>
      <span className="field-label">{t("settings.language")}</span>
      <select
        id={id}
        className="select"
        value={pref}
        onChange={(e) => setLang(isLang(e.target.value) ? e.target.value : "system")}
      >
        <option value="system">{t("settings.langSystem", { name: system.native })}</option>
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {l.native === l.english ? l.native : `${l.native} — ${l.english}`}
          </option>
        ))}
      </select>
    </label>
  );
}
