import { useState } from "react";
import type { ShareLink, ShareState } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  CopyButton,
  EmptyState,
  FailureText,
  formatSize,
  Icon,
  PageTitle,
  sayFailure,
  Segmented,
  Spinner,
  type ToastFn,
} from "../../ui";
import { HeadedCard, useTasks } from "./shared";

export const VALIDITY = ["60", "1440", "10080"] as const;
type Validity = (typeof VALIDITY)[number];

// A link made on this page, with its file's name and whether it was
// cancelled here.
export interface CreatedLink extends ShareLink {
  name: string;
  cancelled: boolean;
}
export type LinkState = "waiting" | "sending" | "done" | "ended" | "cancelled" | "expired";

export function linkState(link: CreatedLink, progress: ShareState | undefined, nowSecs: number): LinkState {
  if (link.cancelled) return "cancelled";
  if (progress?.status === "done") return "done";
  if (progress?.status === "ended") return "ended";
  if (progress) return "sending";
  if (link.expires_at < nowSecs) return "expired";
  return "waiting";
}

export const isOpen = (s: LinkState): boolean => s === "waiting" || s === "sending";

// How much of the file has gone, in percent: full once delivered, whatever
// the last progress event said.
export function sentPercent(progress: ShareState, s: LinkState): number {
  if (s === "done") return 100;
  if (!(progress.total > 0)) return 0;
  return Math.min(100, (progress.sent / progress.total) * 100);
}

const pillClass = (s: LinkState) => (s === "done" ? "pg-pill ok" : isOpen(s) ? "pg-pill accent" : "pg-pill");

// The links made here (`links`), their progress by id (`shares`); making
// one asks for a file (none when none was picked or the page has gone).
export function LinksPage({
  links,
  shares,
  toast,
  onCreate,
  onCancel,
}: {
  links: CreatedLink[];
  shares: Record<string, ShareState>;
  toast: ToastFn;
  onCreate: (minutes: number) => Promise<CreatedLink | null>;
  onCancel: (link: CreatedLink) => Promise<void>;
}) {
  const { t, lang } = useI18n();
  const [validity, setValidity] = useState<Validity>("1440");
  const { run, isRunning } = useTasks(toast);

  const create = () =>
    run("create", async () => {
      const link = await onCreate(Number(validity));
      if (!link) return;
      try {
        await navigator.clipboard.writeText(link.url);
        toast(t("links.copied"));
      } catch {
        // A refused clipboard says nothing; the link is on the page.
      }
    });

  const cancel = (link: CreatedLink) => run(`cancel:${link.id}`, () => onCancel(link));

  const until = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" });
  const now = Date.now() / 1000;
  return (
    <div className="stack">
      <PageTitle sub={t("links.sub")}>{t("links.title")}</PageTitle>
      <HeadedCard
        id="pg-links-new"
        title={t("links.new")}
        tools={
          <div className="pg-head-tools">
            <Segmented
              value={validity}
              label={t("links.validFor")}
              onChange={setValidity}
              options={VALIDITY.map((v) => ({ v, l: t(`links.d${v}`) }))}
            />
            <button type="button" className="btn primary" disabled={isRunning("create")} onClick={() => void create()}>
              {isRunning("create") ? <Spinner /> : <Icon name="link" size={16} />}
              {t("links.pick")}
            </button>
          </div>
        }
      >
        <p className="pg-hint">{t("links.hint")}</p>
        {links.length === 0 ? (
          <EmptyState icon="link" title={t("links.emptyTitle")} body={t("links.emptyBody")} />
        ) : (
          <ul className="pg-list">
            {links.map((link) => {
              const progress = shares[link.id];
              const s = linkState(link, progress, now);
              const pct = progress ? sentPercent(progress, s) : 0;
              return (
                <li key={link.id} className="pg-item pg-link">
                  <Icon name="file" />
                  <div className="pg-grow">
                    <div className="pg-name">
                      {link.name}
                      <span className={pillClass(s)}>{t(`links.state.${s}`)}</span>
                    </div>
                    {isOpen(s) && (
                      <div className="pg-url">
                        <input
                          className="pg-input pg-mono"
                          readOnly
                          value={link.url}
                          aria-label={t("links.url")}
                          onFocus={(e) => e.currentTarget.select()}
                        />
                        <CopyButton sm text={link.url} />
                        <button
                          type="button"
                          className="btn sm"
                          disabled={isRunning(`cancel:${link.id}`)}
                          onClick={() => void cancel(link)}
                        >
                          {isRunning(`cancel:${link.id}`) && <Spinner />}
                          {t("links.cancel")}
                        </button>
                      </div>
                    )}
                    {progress && (
                      <div
                        className="pg-bar-track"
                        role="progressbar"
                        aria-label={link.name}
                        aria-valuemin={0}
                        aria-valuemax={100}
                        aria-valuenow={Math.round(pct)}
                      >
                        <div className={s === "done" ? "pg-bar-fill ok" : "pg-bar-fill"} style={{ width: `${pct}%` }} />
                      </div>
                    )}
                    <div className="muted pg-meta">
                      {progress
                        ? `${formatSize(progress.sent)} / ${formatSize(progress.total)}`
                        : t("links.until", { time: until.format(new Date(link.expires_at * 1000)) })}
                    </div>
                    {s === "ended" && progress?.error && (
                      <FailureText className="pg-error" said={sayFailure(t, progress.error)} />
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </HeadedCard>
      <p className="muted pg-privacy">
        <Icon name="lock" size={16} />
        {t("links.privacy")}
      </p>
    </div>
  );
}
