import { useCallback, useEffect, useMemo } from "react";
import { FileCards } from "../components/files";
import { selectBackupProgress, selectBackups, setBackupProgress } from "../state/ducks/backups";
import {
  closeCards,
  loadFolders,
  openCards,
  selectDeviceFiles,
  selectSyncFolders,
  watchCamera,
} from "../state/ducks/files";
import { go, selectDesktop } from "../state/ducks/nav";
import { useDispatch, useSelector } from "../state/store";
import type { DeviceView } from "../types";
import { isMobile } from "../ui";
import { useFileCalls } from "./useFileCalls";

// A device page's files, backup, sync, certificate and camera cards.
export function FileCardsContainer({ device }: { device: DeviceView }) {
  const dispatch = useDispatch();
  const { calls, toast } = useFileCalls();
  const id = device.info.device_id;
  const desktop = useSelector(selectDesktop);
  const seen = useSelector(selectBackups)[id];
  const progress = useSelector(selectBackupProgress)[id];
  const syncFolders = useSelector(selectSyncFolders);
  const files = useSelector(useMemo(() => selectDeviceFiles(id), [id]));
  const phone = isMobile(device.info);
  // What the cards were answered lives while the device's page is open: the
  // next visit, or another device, starts afresh. A phone's camera is heard
  // as long as its card is shown; leaving it stops the session.
  useEffect(() => {
    dispatch(openCards(id));
    const unwatch = phone ? dispatch(watchCamera(id)) : null;
    return () => {
      unwatch?.();
      dispatch(closeCards(id));
    };
  }, [dispatch, id, phone]);
  // The sync card reads the folders afresh each time a device's page opens
  // (the page is a fresh one per device).
  useEffect(() => void dispatch(loadFolders("sync")), [dispatch]);
  const onBackupStart = useCallback(
    () =>
      dispatch(
        setBackupProgress((all) => {
          const { [id]: _gone, ...rest } = all;
          return rest;
        }),
      ),
    [dispatch, id],
  );
  return (
    <FileCards
      device={device}
      desktop={desktop}
      seen={seen}
      progress={progress}
      syncFolders={syncFolders}
      files={files}
      toast={toast}
      calls={calls}
      onBackupStart={onBackupStart}
      onSyncSettings={() => dispatch(go({ page: "sync" }))}
    />
  );
}
