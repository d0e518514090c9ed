import { useEffect, useState, type ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { Icon, type IconName } from "./icons";

// `tag` names the transfer a toast speaks of: it goes when that transfer fails.
export interface Toast {
  id: number;
  text: string;
  error: boolean;
  detail?: string | null;
  tag?: string;
}

// A failure's back end text, for those who want it: closed until asked for.
export function Details({ text }: { text: string }) {
  const t = useT();
  return (
    <details className="failure-detail">
      <summary>{t("fail.details")}</summary>
      <code>{text}</code>
    </details>
  );
}

// A failure as said: its sentence, and "Details" with the back end's text.
export function FailureText({
  said,
  className,
}: {
  said: { text: string; detail: string | null };
  className?: string;
}) {
  return (
    <div className={className ? `failure ${className}` : "failure"}>
      <p className="failure-text">{said.text}</p>
      {said.detail && <Details text={said.detail} />}
    </div>
  );
}

export function ToastStack({ items }: { items: Toast[] }) {
  const t = useT();
  const [hidden, setHidden] = useState<ReadonlySet<number>>(new Set());
  // A toast whose details someone opened stays until it is closed: its time
  // would end while it is being read.
  const [kept, setKept] = useState<ReadonlyMap<number, Toast>>(new Map());
  const shown = [...items, ...[...kept.values()].filter((k) => !items.some((i) => i.id === k.id))]
    .filter((toast) => !hidden.has(toast.id))
    .sort((a, b) => a.id - b.id);
  const keep = (toast: Toast) => setKept((k) => (k.has(toast.id) ? k : new Map(k).set(toast.id, toast)));
  return (
    <div className="toasts" aria-live="polite">
      {shown.map((toast) => (
        <div key={toast.id} className={toast.error ? "toast error" : "toast"} role={toast.error ? "alert" : "status"}>
          <Icon name={toast.error ? "alert" : "check"} size={18} />
          <div className="toast-body">
            <span className="toast-text">{toast.text}</span>
            {toast.detail && (
              <details className="failure-detail" onToggle={(e) => e.currentTarget.open && keep(toast)}>
                <summary>{t("fail.details")}</summary>
                <code>{toast.detail}</code>
              </details>
            )}
          </div>
          <button
            type="button"
            className="icon-btn"
            aria-label={t("ui.close")}
            onClick={() => setHidden((h) => new Set(h).add(toast.id))}
          >
            <Icon name="close" size={16} />
          </button>
        </div>
      ))}
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  body,
  children,
}: {
  icon: IconName;
  title: ReactNode;
  body?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="empty">
      <span className="empty-icon">
        <Icon name={icon} size={28} />
      </span>
      <h3>{title}</h3>
      {body && <p>{body}</p>}
      {children && <div className="empty-actions">{children}</div>}
    </div>
  );
}

export function Spinner({ label }: { label?: ReactNode }) {
  return (
    <span className="spinner-wrap" role="status">
      <span className="spinner" aria-hidden="true" />
      {label && <span>{label}</span>}
    </span>
  );
}

export function CopyButton({ text, label, sm }: { text: string; label?: ReactNode; sm?: boolean }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1400);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch {
      // A refused clipboard shows nothing.
    }
  };
  const shown = copied ? t("ui.copied") : (label ?? t("ui.copy"));
  return (
    <button
      type="button"
      className={sm ? "btn sm" : "btn"}
      onClick={copy}
      aria-label={sm && typeof shown === "string" ? shown : undefined}
    >
      <Icon name={copied ? "check" : "copy"} size={16} />
      {!sm && <span>{shown}</span>}
    </button>
  );
}

export function Switch({
  on,
  onChange,
  label,
  disabled,
}: {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      className={on ? "switch on" : "switch"}
      onClick={() => onChange(!on)}
    >
      <span className="knob" />
    </button>
  );
}

export function Segmented<V extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: V;
  options: { v: V; l: ReactNode }[];
  onChange: (v: V) => void;
  label: string;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.v}
          type="button"
          role="radio"
          aria-checked={o.v === value}
          value={o.v}
          className={o.v === value ? "seg on" : "seg"}
          onClick={() => onChange(o.v)}
        >
          {o.l}
        </button>
      ))}
    </div>
  );
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// What Highlight marks of a query, or null when the query marks nothing.
export function highlightPattern(query: string): RegExp | null {
  const terms = query.split(/\s+/).filter((term) => term !== "");
  return terms.length === 0 ? null : new RegExp(`(${terms.map(escapeRe).join("|")})`, "gi");
}

export function Highlight({ text, query }: { text: string; query: string }) {
  const re = highlightPattern(query);
  if (!re) return <>{text}</>;
  const parts = text.split(re);
  return <>{parts.map((part, i) => (i % 2 === 1 ? <mark key={i}>{part}</mark> : part))}</>;
}

export function SectionTitle({ children }: { children: ReactNode }) {
  return <h2 className="section-title">{children}</h2>;
}

export function Skeleton({
  w,
  h,
  round,
  lines,
}: {
  w?: number | string;
  h?: number | string;
  round?: boolean;
  lines?: number;
}) {
  if (lines) {
    return (
      <span className="sk-lines">
        {Array.from({ length: lines }, (_, i) => (
          <span key={i} className="sk" style={{ width: i === lines - 1 ? "62%" : "100%", height: 12 }} />
        ))}
      </span>
    );
  }
  return <span className={round ? "sk round" : "sk"} style={{ width: w, height: h }} />;
}

export function AppSkeleton() {
  const t = useT();
  return (
    <div className="app-shell" role="status" aria-label={t("ui.loading")}>
      <aside className="sidebar" aria-hidden="true">
        <div className="brand">
          <Skeleton w={28} h={28} round />
          <Skeleton w={90} h={16} />
        </div>
        {[0, 1].map((i) => (
          <div key={i} className="sk-row">
            <Skeleton w={32} h={32} round />
            <Skeleton lines={2} />
          </div>
        ))}
        <div className="sk-label">
          <Skeleton w={60} h={10} />
        </div>
        {[0, 1, 2, 3, 4].map((i) => (
          <div key={i} className="sk-row">
            <Skeleton w={20} h={20} />
            <Skeleton w="70%" h={12} />
          </div>
        ))}
      </aside>
      <main className="main" aria-hidden="true">
        <div className="page">
          <Skeleton w="40%" h={28} />
          {[0, 1, 2].map((i) => (
            <div key={i} className="card">
              <Skeleton lines={3} />
            </div>
          ))}
        </div>
      </main>
    </div>
  );
}

export function SkipLink() {
  const t = useT();
  return (
    <a
      className="skip"
      href="#main"
      onClick={(e) => {
        e.preventDefault();
        const main = document.getElementById("main");
        if (!main) return;
        if (!main.hasAttribute("tabindex")) main.tabIndex = -1;
        main.focus();
      }}
    >
      {t("ui.skip")}
    </a>
  );
}

// A page's heading row.
export function PageTitle({ children, sub }: { children: ReactNode; sub?: ReactNode }) {
  return (
    <header className="page-head">
      <h1>{children}</h1>
      {sub && <p className="muted">{sub}</p>}
    </header>
  );
}
