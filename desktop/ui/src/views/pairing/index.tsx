import type { ViewContext } from "../../state/view-context";
import { useI18n } from "../../i18n/i18n";
import { Icon } from "../../ui";
import { AddDeviceDialog } from "./PairingDialog";
import "./pairing.css";

export { showOnboarding, useOnboarding, Onboarding } from "./Onboarding";
export { AddDeviceDialog, NetworkHints, PairCodePanel } from "./PairingDialog";
export { PairConfirmDialog } from "./PairConfirmDialog";
export { qrDataUrl } from "./qr";

// Adding a device, confirming a pairing, the first-run guide and the
// welcome page (containers/PairingLayer puts the guide and the confirmation
// over every page).
export function PairingDialog({ ctx, onClose }: { ctx: ViewContext; onClose: () => void }) {
  return <AddDeviceDialog onClose={onClose} toast={ctx.app.toast} />;
}

export function WelcomePage({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  return (
    <section className="welcome">
      <img src="/favicon.svg" alt="" width={72} height={72} />
      <h1>{t("welcome.title")}</h1>
      <p className="welcome-body">{t("welcome.body")}</p>
      <button type="button" className="btn primary lg" onClick={ctx.openPair}>
        <Icon name="plus" size={18} />
        <span>{t("welcome.cta")}</span>
      </button>
      <ol className="steps">
        <li>{t("welcome.step1")}</li>
        <li>{t("welcome.step2")}</li>
        <li>{t("welcome.step3")}</li>
      </ol>
    </section>
  );
}
