import { useMemo } from "react";
import type { ViewContext } from "../../state/view-context";
import { useI18n } from "../../i18n/i18n";
import { PageTitle } from "../../ui";
import { useDocumentPreview } from "../files";
import { ActivityList } from "./ActivityPage";

// What happened with the other devices, newest first; received documents
// open in the preview dialog.
export function ActivityPage({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  const { state, app } = ctx;
  const names = useMemo(
    () => Object.fromEntries(state.devices.map((d) => [d.info.device_id, d.display_name])),
    [state.devices],
  );
  const { preview, dialog } = useDocumentPreview(ctx.app.toast);
  return (
    <>
      <PageTitle>{t("activity.title")}</PageTitle>
      <ActivityList rows={app.activity} names={names} toast={app.toast} preview={preview} />
      {dialog}
    </>
  );
}
