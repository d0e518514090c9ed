import { createElement, useMemo, useState } from "react";
import { DocumentPreview, isPreviewable } from "../components/files";
import { useFileCalls } from "./useFileCalls";

// A document opened in place from a list of received items: what opens it,
// and the dialog to render while one is open.
export function useDocumentPreview() {
  const { calls, toast } = useFileCalls();
  const [doc, setDoc] = useState<string | null>(null);
  const preview = useMemo(() => ({ accepts: isPreviewable, open: setDoc }), []);
  const dialog = doc && createElement(DocumentPreview, { path: doc, onClose: () => setDoc(null), toast, calls });
  return { preview, dialog };
}
