import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { DocumentPreview, FolderListCard, isPreviewable, RemoteFilesCard as Card } from "../../components/files";
import { fileCalls, loadFolders, selectSharedFolders } from "../../state/ducks/files";
import { createAppStore } from "../../state/store";
import type { DeviceView } from "../../types";
import type { ToastFn } from "../../ui";

// The file cards other pages still take from here until they are given
// them by their containers: the same components, over a store of their own
// (their calls hold no state but the shared folders' list).
const own = createAppStore();
const calls = fileCalls(own.dispatch);

export function SharedFoldersCard({ toast }: { toast: ToastFn }) {
  const folders = useSyncExternalStore(own.subscribe, () => selectSharedFolders(own.getState()));
  useEffect(() => void own.dispatch(loadFolders("share")), []);
  return <FolderListCard kind="share" folders={folders} toast={toast} calls={calls} />;
}

export function RemoteFilesCard({ dev, toast }: { dev: DeviceView; toast: ToastFn }) {
  return <Card dev={dev} toast={toast} calls={calls} />;
}

export function useDocumentPreview(toast: ToastFn) {
  const [doc, setDoc] = useState<string | null>(null);
  const preview = useMemo(() => ({ accepts: isPreviewable, open: setDoc }), []);
  const dialog = doc && <DocumentPreview path={doc} onClose={() => setDoc(null)} toast={toast} calls={calls} />;
  return { preview, dialog };
}
