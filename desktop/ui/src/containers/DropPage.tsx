import { useCallback, useEffect } from "react";
import { DropPage } from "../components/drop/DropPage";
import { openDrop, openDropItem, removeDropItem, selectDropItems } from "../state/ducks/drop";
import { toast } from "../state/ducks/toasts";
import { useDispatch, useSelector } from "../state/store";
import { useDocumentPreview } from "./useDocumentPreview";

// This PC's drop: what the devices left here, read when the page opens.
export function DropPageContainer() {
  const dispatch = useDispatch();
  const items = useSelector(selectDropItems);
  useEffect(() => void dispatch(openDrop()), [dispatch]);
  const say = useCallback((text: string, error = false) => dispatch(toast(text, error)), [dispatch]);
  const { preview, dialog } = useDocumentPreview();
  return (
    <DropPage
      items={items}
      toast={say}
      preview={preview}
      onOpen={(target) => dispatch(openDropItem(target))}
      onRemove={(id) => dispatch(removeDropItem(id))}
      dialog={dialog}
    />
  );
}
