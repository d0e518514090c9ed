import { UpdateNotice } from "../components/history/UpdateNotice";
import { useI18n } from "../i18n/i18n";
import { installUpdate, openDownloadPage } from "../state/ducks/updates";
import { useDispatch } from "../state/store";
import { useUpdateStatus } from "../state/updates";

// The update notice on the updater's status as it changes.
export function UpdateNoticeContainer() {
  const { lang } = useI18n();
  const dispatch = useDispatch();
  const [status] = useUpdateStatus();
  return (
    <UpdateNotice
      status={status}
      onInstall={() => void dispatch(installUpdate())}
      onDownload={() => void dispatch(openDownloadPage(lang))}
    />
  );
}
