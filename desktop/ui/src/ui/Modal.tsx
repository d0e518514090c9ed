import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { giveFocusBack } from "./focus";
import { Icon, type IconName } from "./icons";

export interface ModalProps {
  title: ReactNode;
  lead?: ReactNode;
  icon?: IconName;
  tone?: "danger" | "warn" | "ok";
  wide?: boolean;
  alert?: boolean;
  onClose?: () => void;
  children?: ReactNode;
}

const freshId = () => `m-${Math.random().toString(36).slice(2, 10)}`;

// A dialog above a dimmed backdrop: takes the focus on opening (its marked
// element, else itself), gives it back on closing when nothing else took
// it meanwhile; with a close operation also Escape, the close button and
// (except for alerts) a press on the backdrop.
export function Modal({ title, lead, icon, tone, wide, alert, onClose, children }: ModalProps) {
  const t = useT();
  const [titleId] = useState(freshId);
  const leadId = useId();
  const box = useRef<HTMLDivElement>(null);

  // Read while rendering, before this dialog can hold the focus itself.
  const [before] = useState(() => document.activeElement);

  useEffect(() => {
    const target = box.current?.querySelector<HTMLElement>("[data-autofocus]") ?? box.current;
    target?.focus();
    return () => giveFocusBack(before);
  }, [before]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" && onClose) {
      e.stopPropagation();
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onClose && !alert) onClose();
      }}
    >
      <div
        ref={box}
        className={`modal${wide ? " wide" : ""}${tone ? ` tone-${tone}` : ""}`}
        role={alert ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={lead ? leadId : undefined}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="modal-head">
          {icon && (
            <span className="modal-icon">
              <Icon name={icon} size={22} />
            </span>
          )}
          <h2 id={titleId}>{title}</h2>
          {onClose && (
            <button type="button" className="icon-btn" aria-label={t("ui.close")} onClick={onClose}>
              <Icon name="close" size={18} />
            </button>
          )}
        </header>
        {lead && (
          <p className="modal-lead" id={leadId}>
            {lead}
          </p>
        )}
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}
