import { createElement, useMemo } from "react";
import { DocumentPreview, isPreviewable } from "../components/files";
import { closePreview, openPreview, selectPreview } from "../state/ducks/files";
import { useDispatch, useSelector } from "../state/store";
import { useFileCalls } from "./useFileCalls";

// A document opened in place from a list of received items: what opens it,
// and the dialog to render while one is open.
export function useDocumentPreview() {
  const dispatch = useDispatch();
  const { calls, toast } = useFileCalls();
  const shown = useSelector(selectPreview);
  const preview = useMemo(
    () => ({ accepts: isPreviewable, open: (path: string) => void dispatch(openPreview(path)) }),
    [dispatch],
  );
  const dialog =
    shown &&
    createElement(DocumentPreview, {
      path: shown.path,
      loaded: shown.loaded,
      onClose: () => dispatch(closePreview()),
      toast,
      calls,
    });
  return { preview, dialog };
}
