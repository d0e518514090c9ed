import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import type { NodeState } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { Icon, LanguagePicker, openSiteUrl, Spinner, type IconName } from "../../ui";
import { usePairingOffer, type PairingProps } from "./offer";
import { useCopy } from "../../ui/hooks";
import { CountdownPill, NetworkHints, PairCodePanel, QrBox } from "./PairingDialog";
import { qrDataUrl } from "./qr";
import { shownAddress, STORE_URL } from "./store";

const MARK_KEY = "vhb.onboarding.v1";
const REOPEN_EVENT = "vhb:onboarding";
const SHORTCUT = "Ctrl+Shift+B";
export const STEPS = ["welcome", "install", "pair", "perm", "done"] as const;
type Step = (typeof STEPS)[number];

// Unreadable storage counts as completed, so the guide never opens by itself.
function completed(): boolean {
  try {
    return localStorage.getItem(MARK_KEY) === "done";
  } catch {
    return true;
  }
}

export function showOnboarding(): void {
  window.dispatchEvent(new Event(REOPEN_EVENT));
}

// Opens the guide the first time a state is there, if it was never finished
// and no device is paired; the reopen event opens it at any time.
export function useOnboarding(state: NodeState | null) {
  const [open, setOpen] = useState(false);
  const tested = useRef(false);
  useEffect(() => {
    if (!state || tested.current) return;
    tested.current = true;
    if (!completed() && state.devices.length === 0) setOpen(true);
  }, [state]);
  useEffect(() => {
    const reopen = () => setOpen(true);
    window.addEventListener(REOPEN_EVENT, reopen);
    return () => window.removeEventListener(REOPEN_EVENT, reopen);
  }, []);
  const close = useCallback(() => {
    try {
      localStorage.setItem(MARK_KEY, "done");
    } catch {
      // Not kept: it may open again on the next start.
    }
    setOpen(false);
  }, []);
  return { open, close };
}

const FOCUSABLE =
  "button:not([disabled]), a[href], select:not([disabled]), input:not([disabled]), " +
  '[tabindex]:not([tabindex="-1"])';

export function Onboarding({
  state,
  pairing,
  onClose,
}: {
  state: NodeState;
  pairing: PairingProps;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [index, setIndex] = useState(0);
  const panel = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const headingId = useId();
  const step: Step = STEPS[index];
  const last = index === STEPS.length - 1;
  const hasDevices = state.devices.length > 0;

  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    return () => before?.focus?.();
  }, []);
  useEffect(() => {
    heading.current?.focus();
  }, [index]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "Tab" || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (e.shiftKey && at <= 0) {
      e.preventDefault();
      items[items.length - 1].focus();
    } else if (!e.shiftKey && at === items.length - 1) {
      e.preventDefault();
      items[0].focus();
    }
  };

  const next = () => (last ? onClose() : setIndex((i) => i + 1));
  const quiet = step === "pair" && !hasDevices;
  const cta = {
    welcome: t("onb.welcome.cta"),
    install: t("onb.install.have"),
    pair: hasDevices ? t("onb.next") : t("onb.pair.later"),
    perm: t("onb.next"),
    done: t("onb.done.cta"),
  }[step];

  return (
    <div className="onb-layer">
      <div
        ref={panel}
        className="onb-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        onKeyDown={onKeyDown}
      >
        <header className="onb-head" aria-label={t("onb.label")}>
          <ol className="onb-dots" aria-hidden="true">
            {STEPS.map((s, i) => (
              <li key={s} className={i < index ? "past" : i === index ? "on" : ""} />
            ))}
          </ol>
          <span className="onb-progress muted" aria-live="polite">
            {t("onb.step", { n: index + 1, total: STEPS.length })}
          </span>
          {step !== "done" && (
            <button type="button" className="btn sm ghost onb-skip" onClick={onClose}>
              {t("onb.skip")}
            </button>
          )}
        </header>
        <div className="onb-body" key={step}>
          <StepContent
            step={step}
            state={state}
            pairing={pairing}
            heading={
              <h2 id={headingId} ref={heading} tabIndex={-1}>
                {t(`onb.${step}.title`)}
              </h2>
            }
          />
        </div>
        <footer className="onb-foot">
          {index > 0 && step !== "done" && (
            <button type="button" className="btn" onClick={() => setIndex((i) => i - 1)}>
              <Icon name="back" size={16} />
              <span>{t("onb.back")}</span>
            </button>
          )}
          <button type="button" className={quiet ? "btn onb-cta" : "btn primary onb-cta"} onClick={next}>
            {cta}
          </button>
        </footer>
      </div>
    </div>
  );
}

const ICONS: Record<Step, IconName> = {
  welcome: "sparkle",
  install: "download",
  pair: "phone",
  perm: "shield",
  done: "check",
};

function StepContent({
  step,
  state,
  pairing,
  heading,
}: {
  step: Step;
  state: NodeState;
  pairing: PairingProps;
  heading: ReactNode;
}) {
  const { t } = useI18n();
  return (
    <section className={`onb-step onb-${step}`}>
      <span className="onb-icon">
        <Icon name={ICONS[step]} size={28} />
      </span>
      {heading}
      <p className="onb-lead">{t(`onb.${step}.body`)}</p>
      {step === "welcome" && <WelcomeStep />}
      {step === "install" && <InstallStep />}
      {step === "pair" && <PairStep state={state} pairing={pairing} />}
      {step === "perm" && <PermStep />}
      {step === "done" && <DoneStep />}
    </section>
  );
}

function WelcomeStep() {
  const { t } = useI18n();
  return (
    <>
      <ul className="onb-points">
        {(["p1", "p2", "p3"] as const).map((p) => (
          <li key={p}>
            <Icon name="check" size={16} />
            <span>{t(`onb.welcome.${p}`)}</span>
          </li>
        ))}
      </ul>
      <div className="onb-lang">
        <LanguagePicker />
      </div>
    </>
  );
}

function InstallStep() {
  const { t } = useI18n();
  const [copied, copy] = useCopy();
  const src = useMemo(() => qrDataUrl(STORE_URL, "M", 5), []);
  return (
    <>
      <div className="qr-box store">
        <img src={src} alt={t("onb.install.qr")} />
      </div>
      <p className="muted">{t("onb.install.or")}</p>
      <div className="onb-address">
        <a
          href={STORE_URL}
          onClick={(e) => {
            e.preventDefault();
            openSiteUrl(STORE_URL);
          }}
        >
          {shownAddress(STORE_URL)}
        </a>
        <button type="button" className="btn sm" onClick={() => copy(STORE_URL)}>
          <Icon name={copied ? "check" : "copy"} size={14} />
          <span>{copied ? t("pair.copied") : t("pair.copy")}</span>
        </button>
      </div>
      <p className="onb-note muted">{t("onb.install.req")}</p>
    </>
  );
}

// Remembers the devices listed on entering; the first one listed later
// than that is the phone just paired.
function PairStep({ state, pairing }: { state: NodeState; pairing: PairingProps }) {
  const { t } = useI18n();
  const [known] = useState(() => new Set(state.devices.map((d) => d.info.device_id)));
  const [paired, setPaired] = useState<string | null>(null);
  const fresh = state.devices.find((d) => !known.has(d.info.device_id));
  useEffect(() => {
    if (fresh && paired === null) setPaired(fresh.display_name);
  }, [fresh, paired]);
  const name = paired ?? fresh?.display_name ?? null;
  if (name !== null) {
    return (
      <div className="onb-success" role="status">
        <Icon name="check" size={28} />
        <strong>{t("onb.pair.done", { name })}</strong>
      </div>
    );
  }
  return <PairWaiting count={state.devices.length} pairing={pairing} />;
}

function PairWaiting({ count, pairing }: { count: number; pairing: PairingProps }) {
  const { t } = useI18n();
  const { offer, secs, renew } = usePairingOffer(pairing, { tickMs: 500, expireOnFailure: false });
  const expired = offer !== null && secs <= 0;
  return (
    <>
      <QrBox uri={offer?.uri ?? null} expired={expired} label={t("pair.scan")} onRenew={renew} />
      <div className="onb-waiting">
        {expired ? (
          <span className="muted">{t("pair.expired")}</span>
        ) : (
          <>
            <Spinner label={t("onb.pair.waiting")} />
            <CountdownPill secs={secs} expired={false} />
          </>
        )}
      </div>
      <PairCodePanel code={offer?.code} expired={expired} />
      <NetworkHints hint={pairing.held.hint} calls={pairing.calls} />
      {count > 0 && <p className="onb-note muted">{t("onb.pair.already", { n: count })}</p>}
    </>
  );
}

function PermStep() {
  const { t } = useI18n();
  const blocks: ["basic" | "sensitive" | "phone" | "lost", string, string][] = [
    ["basic", "ok", "check"],
    ["sensitive", "warn", "alert"],
    ["phone", "", "phone"],
    ["lost", "", "lock"],
  ];
  return (
    <div className="onb-blocks">
      {blocks.map(([key, tone, icon]) => (
        <div key={key} className={tone ? `onb-block tone-${tone}` : "onb-block"}>
          <Icon name={icon} size={18} />
          <div>
            <strong>{t(`onb.perm.${key}Title`)}</strong>
            <p>{t(`onb.perm.${key}`)}</p>
          </div>
        </div>
      ))}
    </div>
  );
}

function DoneStep() {
  const { t } = useI18n();
  return (
    <ul className="onb-tips">
      <li>
        <Icon name="upload" size={16} />
        <span>{t("onb.done.tip1")}</span>
      </li>
      <li>
        <Icon name="key" size={16} />
        <span>{t("onb.done.tip2", { key: SHORTCUT })}</span>
      </li>
      <li>
        <Icon name="monitor" size={16} />
        <span>{t("onb.done.tip3")}</span>
      </li>
    </ul>
  );
}
