import type { ReactNode } from "react";
import { useI18n } from "../../i18n/i18n";
import type { ActivityEntry } from "../../types";
import { PageTitle, type ToastFn } from "../../ui";
import type { PreviewOpener } from "../drop/DropList";
import { ActivityList } from "./ActivityList";

// What happened with the other devices, newest first; received documents
// open in the preview dialog, which its container renders in `dialog`.
export function ActivityPage({
  rows,
  names,
  toast,
  preview,
  onReveal,
  dialog,
}: {
  rows: ActivityEntry[];
  names: Record<string, string>;
  toast: ToastFn;
  preview?: PreviewOpener;
  onReveal: (folder: string) => Promise<void>;
  dialog?: ReactNode;
}) {
  const { t } = useI18n();
  return (
    <>
      <PageTitle>{t("activity.title")}</PageTitle>
      <ActivityList rows={rows} names={names} toast={toast} preview={preview} onReveal={onReveal} />
      {dialog}
    </>
  );
}
