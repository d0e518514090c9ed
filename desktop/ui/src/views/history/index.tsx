import type { ViewContext } from "../../app/context";
import { useI18n } from "../../i18n/i18n";
import { PageTitle } from "../../ui";

// The transfer history page, the update notice and the update card.
export function HistoryPage(_props: { ctx: ViewContext }) {
  const { t } = useI18n();
  return <PageTitle>{t("nav.history")}</PageTitle>;
}

export function UpdateNotice(_props: { ctx: ViewContext }) {
  return null;
}

export function UpdateCard(_props: { ctx: ViewContext }) {
  return null;
}
