import { UpdateCard as Card } from "../../components/history/UpdateCard";
import { useI18n } from "../../i18n/i18n";
import { updates, useUpdateStatus } from "../../state/updates";
import type { ViewContext } from "../../state/view-context";

// The update notice; and the update card where the settings view still
// places it with its context, until that page takes containers/UpdateCard
// in a slot of its own.
export { UpdateNotice } from "./UpdateViews";

export function UpdateCard({ ctx }: { ctx: ViewContext }) {
  const { t, lang } = useI18n();
  const [status, setStatus] = useUpdateStatus();
  const { toast, fail } = ctx.app;
  const check = async () => {
    try {
      const reply = await updates.check();
      if (reply.phase === "up_to_date") toast(t("update.upToDate"));
    } catch (e) {
      fail(e);
    }
  };
  const setAuto = async (auto: boolean) => {
    try {
      await updates.setAuto(auto);
      // Not every updater announces a changed setting; the switch follows at once.
      if (status) setStatus({ ...status, auto });
    } catch (e) {
      fail(e);
    }
  };
  return (
    <Card
      status={status}
      onCheck={check}
      onSetAuto={(auto) => void setAuto(auto)}
      onInstall={() => void updates.install().catch(fail)}
      onDownload={() => void updates.openDownload(lang).catch(fail)}
    />
  );
}
