import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { NodeState, Route, SettingsTab } from "../../types";
import { useI18n } from "../../i18n/i18n";
import type { TFunc } from "../../i18n/translate";
import {
  BUSINESS,
  FailureText,
  LanguagePicker,
  onSiteLinkClick,
  PageTitle,
  PRODUCT_SITE,
  sayFailure,
  ThemePicker,
  type Said,
} from "../../ui";
import { CardHead } from "./CardHead";

export const SETTINGS_TABS: readonly SettingsTab[] = ["general", "files", "security", "about"];

// The cards other parts of the window fill in, each in its tab.
export interface SettingsCards {
  shell: ReactNode;
  hotspot: ReactNode;
  update: ReactNode;
  sharedFolders: ReactNode;
  walkAway: ReactNode;
  organisation: ReactNode;
}

export interface SettingsPageProps {
  state: NodeState;
  route: Route;
  // The name this PC has stored, when the node or this window knows it.
  storedName: string | null;
  onRename: (name: string) => Promise<void>;
  onRenamed: () => Promise<void>;
  cards: SettingsCards;
}

export function SettingsPage({ state, route, storedName, onRename, onRenamed, cards }: SettingsPageProps) {
  const { t } = useI18n();
  const [tab, setTab] = useState<SettingsTab>(route.tab ?? "general");
  const buttons = useRef<Record<string, HTMLButtonElement | null>>({});
  const routeTab = route.tab;
  useEffect(() => {
    if (routeTab) setTab(routeTab);
  }, [routeTab, route]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    e.preventDefault();
    const step = e.key === "ArrowRight" ? 1 : -1;
    const next = SETTINGS_TABS[(SETTINGS_TABS.indexOf(tab) + step + SETTINGS_TABS.length) % SETTINGS_TABS.length];
    setTab(next);
    buttons.current[next]?.focus();
  };

  return (
    <div className="settings-page">
      <PageTitle>{t("settings.title")}</PageTitle>
      <div className="tabs" role="tablist" aria-label={t("settings.title")} onKeyDown={onKeyDown}>
        {SETTINGS_TABS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`settings-tab-${id}`}
            aria-selected={tab === id}
            aria-controls={`settings-panel-${id}`}
            tabIndex={tab === id ? 0 : -1}
            ref={(el) => void (buttons.current[id] = el)}
            className={tab === id ? "tab on" : "tab"}
            onClick={() => setTab(id)}
          >
            {t(`settings.tab.${id}`)}
          </button>
        ))}
      </div>
      <div className="stack" role="tabpanel" id={`settings-panel-${tab}`} aria-labelledby={`settings-tab-${tab}`}>
        {tab === "general" && (
          <>
            <NameCard state={state} storedName={storedName} onRename={onRename} onChanged={onRenamed} />
            <OnboardingCard />
            {cards.shell}
            {cards.hotspot}
            {cards.update}
          </>
        )}
        {tab === "files" && cards.sharedFolders}
        {tab === "security" && (
          <>
            {cards.walkAway}
            <PrivacyCard />
            {cards.organisation}
          </>
        )}
        {tab === "about" && (
          <>
            <IdentityCard state={state} />
            <BusinessCard />
          </>
        )}
      </div>
    </div>
  );
}

// This PC's name as it is stored: the running node keeps the name it
// started with (other devices see that one until the next start), so the
// field shows the stored one and the card says when it takes effect.
function NameCard({
  state,
  storedName,
  onRename,
  onChanged,
}: {
  state: NodeState;
  storedName: string | null;
  onRename: (name: string) => Promise<void>;
  onChanged: () => Promise<void>;
}) {
  const { t } = useI18n();
  const running = state.me.device_name;
  const stored = storedName ?? running;
  const [name, setName] = useState(stored);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<Said | null>(null);
  const canSave = name.trim() !== "" && name !== stored && !saving;
  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setFailure(null);
    try {
      await onRename(name);
      await onChanged().catch(() => {});
    } catch (e) {
      setFailure(sayFailure(t, e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="card stack">
      <form
        className="field"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className="field-label" htmlFor="settings-name">
          {t("settings.name")}
        </label>
        <span className="row start">
          <input
            id="settings-name"
            className="input grow"
            value={name}
            autoComplete="off"
            onChange={(e) => setName(e.target.value)}
          />
          <button type="submit" className="btn primary" disabled={!canSave}>
            {t("settings.save")}
          </button>
        </span>
        {stored !== running && (
          <p className="settings-pending" role="status">
            {t("settings.restart", { name: stored, current: running })}
          </p>
        )}
        {failure && (
          <div className="settings-failure" role="alert">
            <FailureText said={failure} />
          </div>
        )}
      </form>
      <LanguagePicker />
      <div className="field">
        <span className="field-label">{t("settings.theme")}</span>
        <span>
          <ThemePicker />
        </span>
      </div>
    </section>
  );
}

function OnboardingCard() {
  const { t } = useI18n();
  return (
    <section className="card row wrap">
      <CardHead title={t("settings.onboarding")} hint={t("settings.onboardingBody")} />
      <button type="button" className="btn" onClick={() => window.dispatchEvent(new Event("vhb:onboarding"))}>
        {t("settings.onboardingOpen")}
      </button>
    </section>
  );
}

export const legalUrl = (lang: string, page: "privacy" | "terms") => `${PRODUCT_SITE}/${lang}/${page}/`;

function PrivacyCard() {
  const { t, lang } = useI18n();
  return (
    <section className="card stack">
      <CardHead title={t("settings.privacy")} hint={t("settings.privacyBody")} />
      <div className="row start wrap">
        <a className="btn" href={legalUrl(lang, "privacy")} onClick={onSiteLinkClick}>
          {t("settings.policy")}
        </a>
        <a className="btn" href={legalUrl(lang, "terms")} onClick={onSiteLinkClick}>
          {t("settings.terms")}
        </a>
      </div>
    </section>
  );
}

export function transportsText(t: TFunc, transports: NodeState["transports"]): string {
  return transports
    .map((tr) => (tr.implemented ? tr.kind.toUpperCase() : `${tr.kind.toUpperCase()} (${t("settings.planned")})`))
    .join(" · ");
}

function Facts({ rows }: { rows: [string, ReactNode, boolean?][] }) {
  return (
    <dl className="facts">
      {rows.map(([label, value, mono]) => (
        <div key={label} className="fact">
          <dt>{label}</dt>
          <dd className={mono ? "mono" : undefined}>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function IdentityCard({ state }: { state: NodeState }) {
  const { t } = useI18n();
  return (
    <section className="card stack">
      <Facts
        rows={[
          [t("settings.identity"), state.me.device_id, true],
          [t("device.fingerprint"), state.fingerprint, true],
          [t("settings.downloads"), state.download_dir, true],
          [t("settings.transports"), transportsText(t, state.transports)],
          [t("settings.version"), state.version],
        ]}
      />
    </section>
  );
}

function BusinessCard() {
  const { t, lang } = useI18n();
  const ko = lang === "ko";
  return (
    <section className="card stack">
      <CardHead title={t("biz.title")} />
      <Facts
        rows={[
          [t("biz.operator"), ko ? BUSINESS.nameKo : BUSINESS.nameEn],
          [t("biz.rep"), BUSINESS.representative],
          [t("biz.reg"), BUSINESS.registration, true],
          [t("biz.mailOrder"), BUSINESS.mailOrder, true],
          [t("biz.address"), ko ? BUSINESS.addressKo : BUSINESS.addressEn],
          [t("biz.phone"), BUSINESS.phone],
          [t("biz.email"), BUSINESS.email],
        ]}
      />
      <div className="row start wrap">
        <a className="btn sm" href={BUSINESS.lookup} onClick={onSiteLinkClick}>
          {t("biz.check")}
        </a>
        <span className="muted small">
          {t("biz.rights", { year: 2026, name: ko ? BUSINESS.nameKo : BUSINESS.nameEn })}
        </span>
      </div>
    </section>
  );
}
