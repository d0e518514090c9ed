import { useEffect } from "react";
import { SyncPage } from "../components/files";
import { loadFolders, selectSyncFolders } from "../state/ducks/files";
import { useDispatch, useSelector } from "../state/store";
import { useFileCalls } from "./useFileCalls";

// Folders kept in step and backups.
export function SyncPageContainer() {
  const dispatch = useDispatch();
  const { calls, toast } = useFileCalls();
  const folders = useSelector(selectSyncFolders);
  useEffect(() => void dispatch(loadFolders("sync")), [dispatch]);
  return <SyncPage folders={folders} toast={toast} calls={calls} />;
}
