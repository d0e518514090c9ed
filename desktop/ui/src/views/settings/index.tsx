import type { ViewContext } from "../../app/context";
import { useI18n } from "../../i18n/i18n";
import { LanguagePicker, PageTitle, ThemePicker } from "../../ui";
import { UpdateCard } from "../history";

// The settings page with its cards.
export function SettingsPage({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  return (
    <>
      <PageTitle>{t("nav.settings")}</PageTitle>
      <div className="card stack">
        <div className="row"><span className="field-label">{t("settings.theme")}</span><ThemePicker /></div>
        <LanguagePicker />
      </div>
      <UpdateCard ctx={ctx} />
    </>
  );
}
