import { useRef } from "react";
import { useI18n } from "../../i18n/i18n";
import { Modal } from "../../ui";

// The comparison of the six digits both screens show. No close button, and
// Escape or a press beside it does nothing: only an answer ends it.
export function PairConfirmDialog({
  name,
  sas,
  onAnswer,
}: {
  name: string;
  sas: string;
  onAnswer: (accept: boolean) => void;
}) {
  const { t } = useI18n();
  const answered = useRef(false);
  const answer = (accept: boolean) => {
    // Two quick presses before the dialog has gone still answer once.
    if (answered.current) return;
    answered.current = true;
    onAnswer(accept);
  };
  return (
    <Modal alert icon="shield" title={t("confirm.title")} lead={t("confirm.body", { name })}>
      <div className="sas-box" aria-label={t("confirm.code")} role="group">
        <span className="sas-digits">{sas}</span>
      </div>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={() => answer(false)}>
          {t("confirm.deny")}
        </button>
        <button type="button" className="btn primary" data-autofocus onClick={() => answer(true)}>
          {t("confirm.allow")}
        </button>
      </div>
    </Modal>
  );
}
