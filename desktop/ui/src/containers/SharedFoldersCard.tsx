import { useEffect } from "react";
import { FolderListCard } from "../components/files";
import { loadFolders, selectSharedFolders } from "../state/ducks/files";
import { useDispatch, useSelector } from "../state/store";
import { useFileCalls } from "./useFileCalls";

// The settings page's folders shared with other devices.
export function SharedFoldersCardContainer() {
  const dispatch = useDispatch();
  const { calls, toast } = useFileCalls();
  const folders = useSelector(selectSharedFolders);
  useEffect(() => void dispatch(loadFolders("share")), [dispatch]);
  return <FolderListCard kind="share" folders={folders} toast={toast} calls={calls} />;
}
