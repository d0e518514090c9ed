import type { ViewContext } from "../../state/view-context";
import { useDocumentPreview } from "../files";
import { DropPageView } from "./DropPage";

// Ra Ruda: what other devices left in this one's drop; documents open in the
// preview dialog.
export function DropPage({ ctx }: { ctx: ViewContext }) {
  const { preview, dialog } = useDocumentPreview(ctx.app.toast);
  return (
    <>
      <DropPageView toast={ctx.app.toast} preview={preview} />
      {dialog}
    </>
  );
}
