import type { PreviewContent } from "../../types";
import { useT } from "../../i18n/i18n";
import { baseName, Details, EmptyState, imageUrl, Modal, Spinner, useFail, type Said } from "../../ui";
import { reveal, type FileCalls, type ToastFn } from "./FileCard";

const PREVIEWABLE = new Set(["hwp", "hwpx", "docx", "pptx", "xlsx", "txt", "md", "csv"]);

// Whether the document preview accepts a file, by the extension after its
// last dot, in any case.
export function isPreviewable(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && PREVIEWABLE.has(name.slice(dot + 1).toLowerCase());
}

export type Loaded = { kind: "loading" } | { kind: "failed"; error: Said } | { kind: "done"; content: PreviewContent };

// A text excerpt and a preview image of a document on this PC, as far as
// its container has read them.
export function DocumentPreview({
  path,
  loaded,
  onClose,
  toast,
  calls,
}: {
  path: string;
  loaded: Loaded;
  onClose: () => void;
  toast: ToastFn;
  calls: Pick<FileCalls, "revealPath">;
}) {
  const t = useT();
  const fail = useFail(toast);

  return (
    <Modal wide icon="file" title={baseName(path)} onClose={onClose}>
      <div className="preview-body">
        <PreviewShown loaded={loaded} />
      </div>
      <div className="modal-actions preview-foot">
        <p className="muted preview-note">{t("preview.note")}</p>
        <button type="button" className="btn" onClick={() => void reveal(calls, path, fail)}>
          {t("preview.show")}
        </button>
      </div>
    </Modal>
  );
}

function PreviewShown({ loaded }: { loaded: Loaded }) {
  const t = useT();
  if (loaded.kind === "loading")
    return (
      <div className="preview-wait">
        <Spinner label={t("preview.loading")} />
      </div>
    );
  if (loaded.kind === "failed") {
    return (
      <EmptyState icon="alert" title={t("preview.failed")} body={loaded.error.text}>
        {loaded.error.detail && <Details text={loaded.error.detail} />}
      </EmptyState>
    );
  }
  const { text, image_base64, image_mime } = loaded.content;
  const image = image_base64 ? imageUrl(image_base64, image_mime || "image/png") : null;
  const excerpt = typeof text === "string" && text !== "" ? text : null;
  if (!image && !excerpt) return <EmptyState icon="file" title={t("preview.none")} body={t("preview.noneBody")} />;
  return (
    <div className="stack">
      {image && <img className="preview-image" src={image} alt={t("preview.image")} />}
      {excerpt && (
        <pre className="preview-text" tabIndex={0} role="region" aria-label={t("preview.text")}>
          {excerpt}
        </pre>
      )}
    </div>
  );
}
