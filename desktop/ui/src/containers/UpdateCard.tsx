import { useEffect } from "react";
import { UpdateCard } from "../components/history/UpdateCard";
import { useI18n } from "../i18n/i18n";
import {
  checkForUpdate,
  installUpdate,
  openDownloadPage,
  selectUpdateStatus,
  setAutoUpdate,
  watchUpdates,
} from "../state/ducks/updates";
import { useDispatch, useSelector } from "../state/store";

// The settings page's card of this program's updates, on the updater's
// status for as long as it shows.
export function UpdateCardContainer() {
  const { lang } = useI18n();
  const dispatch = useDispatch();
  const status = useSelector(selectUpdateStatus);
  useEffect(() => dispatch(watchUpdates()), [dispatch]);
  return (
    <UpdateCard
      status={status}
      onCheck={() => dispatch(checkForUpdate())}
      onSetAuto={(auto) => void dispatch(setAutoUpdate(auto))}
      onInstall={() => void dispatch(installUpdate())}
      onDownload={() => void dispatch(openDownloadPage(lang))}
    />
  );
}
