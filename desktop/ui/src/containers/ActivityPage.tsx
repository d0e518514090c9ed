import { useCallback, useMemo } from "react";
import { ActivityPage } from "../components/activity/ActivityPage";
import { selectActivity } from "../state/ducks/activity";
import { revealFolder } from "../state/ducks/drop";
import { selectNode } from "../state/ducks/node";
import { toast } from "../state/ducks/toasts";
import { useDispatch, useSelector } from "../state/store";
import { useDocumentPreview } from "./useDocumentPreview";

// What the devices did here, each named as this PC calls it.
export function ActivityPageContainer() {
  const dispatch = useDispatch();
  const rows = useSelector(selectActivity);
  const node = useSelector(selectNode);
  const devices = node?.devices;
  const names = useMemo(
    () => Object.fromEntries((devices ?? []).map((d) => [d.info.device_id, d.display_name])),
    [devices],
  );
  const say = useCallback(
    (text: string, error = false, detail: string | null = null, tag?: string) =>
      dispatch(toast(text, error, detail, tag)),
    [dispatch],
  );
  const { preview, dialog } = useDocumentPreview();
  return (
    <ActivityPage
      rows={rows}
      names={names}
      toast={say}
      preview={preview}
      onReveal={(folder) => dispatch(revealFolder(folder))}
      dialog={dialog}
    />
  );
}
