import { useEffect } from "react";
import { UpdateNotice } from "../components/history/UpdateNotice";
import { useI18n } from "../i18n/i18n";
import { installUpdate, openDownloadPage, selectUpdateStatus, watchUpdates } from "../state/ducks/updates";
import { useDispatch, useSelector } from "../state/store";

// The update notice on the updater's status as it changes.
export function UpdateNoticeContainer() {
  const { lang } = useI18n();
  const dispatch = useDispatch();
  const status = useSelector(selectUpdateStatus);
  useEffect(() => dispatch(watchUpdates()), [dispatch]);
  return (
    <UpdateNotice
      status={status}
      onInstall={() => void dispatch(installUpdate())}
      onDownload={() => void dispatch(openDownloadPage(lang))}
    />
  );
}
