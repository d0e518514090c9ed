import type { ViewContext } from "../../app/context";
import { useI18n } from "../../i18n/i18n";
import { Icon, Modal, PageTitle } from "../../ui";

// Adding a device, confirming a pairing, the first-run guide and the small
// pages (welcome, Ra Ruda, activity, folder sync).
export function PairingDialog({ onClose }: { ctx: ViewContext; onClose: () => void }) {
  const { t } = useI18n();
  return <Modal title={t("nav.addDevice")} icon="plus" onClose={onClose} />;
}

export function PairingLayer(_props: { ctx: ViewContext }) {
  return null;
}

export function WelcomePage({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  return (
    <section className="welcome">
      <img src="/favicon.svg" alt="" width={72} height={72} />
      <h1>{t("welcome.title")}</h1>
      <p className="welcome-body">{t("welcome.body")}</p>
      <button type="button" className="btn primary lg" onClick={ctx.openPair}>
        <Icon name="plus" size={18} /><span>{t("welcome.cta")}</span>
      </button>
      <ol className="steps">
        <li>{t("welcome.step1")}</li>
        <li>{t("welcome.step2")}</li>
        <li>{t("welcome.step3")}</li>
      </ol>
    </section>
  );
}

export function DropPage(_props: { ctx: ViewContext }) {
  const { t } = useI18n();
  return <PageTitle>{t("nav.myDrop")}</PageTitle>;
}

export function ActivityPage(_props: { ctx: ViewContext }) {
  const { t } = useI18n();
  return <PageTitle>{t("nav.activity")}</PageTitle>;
}

export function SyncPage(_props: { ctx: ViewContext }) {
  const { t } = useI18n();
  return <PageTitle>{t("nav.sync")}</PageTitle>;
}
