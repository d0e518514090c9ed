import type { ViewContext } from "../../app/context";
import { useI18n } from "../../i18n/i18n";
import { Modal } from "../../ui";

// The command palette (Ctrl+K), and what the window does with files dropped
// onto it and with keyboard focus.
export function CommandPalette({ onClose }: { ctx: ViewContext; onClose: () => void }) {
  const { t } = useI18n();
  return <Modal title={t("nav.quickActions")} icon="search" onClose={onClose} />;
}

export function DropLayer(_props: { ctx: ViewContext }) {
  return null;
}
