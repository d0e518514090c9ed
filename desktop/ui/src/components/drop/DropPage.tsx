import type { ReactNode } from "react";
import { useI18n } from "../../i18n/i18n";
import { PageTitle } from "../../ui";
import { DropList, type DropListProps } from "./DropList";

// Ra Ruda: what other devices left in this one's drop; documents open in the
// preview dialog, which its container renders in `dialog`.
export function DropPage({ dialog, ...list }: DropListProps & { dialog?: ReactNode }) {
  const { t } = useI18n();
  return (
    <>
      <PageTitle>{t("drop.title")}</PageTitle>
      <DropList {...list} />
      {dialog}
    </>
  );
}
