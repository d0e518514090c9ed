import { useDocumentPreview as usePreview } from "../views/files";
import { useLegacyApp } from "./legacy-context";

// A document opened in place from a list of received items: what opens it,
// and the dialog to render while one is open.
export function useDocumentPreview() {
  return usePreview(useLegacyApp().toast);
}
