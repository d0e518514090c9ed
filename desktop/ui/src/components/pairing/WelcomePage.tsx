import { useI18n } from "../../i18n/i18n";
import { Icon } from "../../ui";

// The page before any device is paired: what the program does, and the way
// to pair the first one.
export function WelcomePage({ onPair }: { onPair: () => void }) {
  const { t } = useI18n();
  return (
    <section className="welcome">
      <img src="/favicon.svg" alt="" width={72} height={72} />
      <h1>{t("welcome.title")}</h1>
      <p className="welcome-body">{t("welcome.body")}</p>
      <button type="button" className="btn primary lg" onClick={onPair}>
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
