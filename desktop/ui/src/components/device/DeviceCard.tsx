import type { ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import { FailureText, Icon, type IconName, type Said } from "../../ui";

// The frame of a card on the device page.
// A failure of the card's action is said at its foot, under the control
// that asked.
export function DeviceCard({
  icon,
  title,
  hint,
  span2,
  sent,
  failure,
  children,
}: {
  icon: IconName;
  title: ReactNode;
  hint?: ReactNode;
  span2?: boolean;
  sent?: boolean;
  failure?: Said | null;
  children?: ReactNode;
}) {
  const t = useT();
  return (
    <section className={span2 ? "card dev-card span2" : "card dev-card"}>
      <header className="dev-card-head">
        <span className="dev-card-icon">
          <Icon name={icon} size={18} />
        </span>
        <h3>{title}</h3>
        {sent && (
          <span className="dev-sent" role="status">
            <Icon name="check" size={16} />
            {t("device.sent")}
          </span>
        )}
      </header>
      {hint && <p className="muted dev-card-hint">{hint}</p>}
      {children}
      {failure && (
        <div className="dev-failure" role="alert">
          <FailureText said={failure} />
        </div>
      )}
    </section>
  );
}
