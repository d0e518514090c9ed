import { useCallback, useEffect, useState } from "react";
import type { ViewContext } from "../../state/view-context";
import type { ClipboardHistoryItem } from "../../types";
import { clipboard } from "../../state/clipboard";
import { useI18n } from "../../i18n/i18n";
import { cleanRemote, CopyButton, EmptyState, formatAge, Icon, Spinner, Switch, type IconName } from "../../ui";
import { HeadedCard, useLive, useTasks } from "./shared";

export const HISTORY_KEY = "vhb.clipHistory";
export const HISTORY_POLL_MS = 5000;
const PNG_PREFIX = "data:image/png;base64,";

function rememberedOn(): boolean {
  try {
    return localStorage.getItem(HISTORY_KEY) === "1";
  } catch {
    return false;
  }
}

function remember(on: boolean): void {
  try {
    localStorage.setItem(HISTORY_KEY, on ? "1" : "0");
  } catch {
    // Without storage the switch simply starts off next time.
  }
}

const itemIcon = (kind: string): IconName => (kind === "url" ? "link" : kind === "image" ? "image" : "clipboard");

// Only a PNG handed over as a data address is drawn; anything else falls back
// to the image icon.
export const thumbnailOf = (item: ClipboardHistoryItem): string | null =>
  item.kind === "image" && typeof item.thumbnail === "string" && item.thumbnail.startsWith(PNG_PREFIX)
    ? item.thumbnail
    : null;

export function ClipboardHistoryCard({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  const { app } = ctx;
  const [on, setOn] = useState(rememberedOn);
  const [items, setItems] = useState<ClipboardHistoryItem[] | null>(null);
  const live = useLive();
  const { run, isRunning } = useTasks(app.toast);

  const load = useCallback(async () => {
    let next: ClipboardHistoryItem[] = [];
    try {
      next = await clipboard.history();
    } catch {
      next = [];
    }
    if (!live.current) return;
    setItems(next);
    if (next.length > 0) setOn(true);
  }, [live]);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), HISTORY_POLL_MS);
    return () => clearInterval(timer);
  }, [load]);

  const toggle = (next: boolean) =>
    void run("switch", async () => {
      await clipboard.setHistory(next);
      if (!live.current) return;
      setOn(next);
      remember(next);
      await load();
    });

  const list = items ?? [];
  return (
    <HeadedCard
      id="pg-cliphist-title"
      title={t("clipHist.title")}
      tools={<Switch on={on} label={t("clipHist.title")} disabled={isRunning("switch")} onChange={toggle} />}
    >
      <p className="pg-hint">{t("clipHist.hint")}</p>
      {items === null && on ? (
        <div className="pg-loading">
          <Spinner label={t("ui.loading")} />
        </div>
      ) : !on && list.length === 0 ? (
        <EmptyState icon="clipboard" title={t("clipHist.off")} body={t("clipHist.offBody")} />
      ) : list.length === 0 ? (
        <p className="pg-note pg-pad">{t("clipHist.empty")}</p>
      ) : (
        <ul className="pg-list">
          {list.map((item, i) => {
            const thumb = thumbnailOf(item);
            const label =
              item.kind === "image"
                ? item.width && item.height
                  ? t("clipHist.imageSize", { w: item.width, h: item.height })
                  : t("clipHist.image")
                : // Another device's text, shown as it reads (copied as it came).
                  cleanRemote(item.text ?? "");
            return (
              <li key={`${item.copied_at}-${i}`} className="pg-item pg-clip">
                {thumb ? (
                  <img
                    className="pg-thumb"
                    src={thumb}
                    width={48}
                    height={48}
                    loading="lazy"
                    alt={t("clipHist.image")}
                  />
                ) : (
                  <span className="pg-thumb-icon">
                    <Icon name={itemIcon(item.kind)} />
                  </span>
                )}
                <div className="pg-grow">
                  <div className="pg-text pg-clip-label">{label}</div>
                  <div className="muted pg-meta">
                    {item.kind === "html" ? `${t("clipHist.rich")} · ` : ""}
                    {`${app.nameOf(item.from)} · ${formatAge(t, item.copied_at)}`}
                  </div>
                </div>
                {item.text !== null && item.text !== undefined && <CopyButton sm text={item.text} />}
              </li>
            );
          })}
        </ul>
      )}
      <p className="muted pg-privacy">
        <Icon name="shield" size={16} />
        {t("clipHist.memory")}
      </p>
    </HeadedCard>
  );
}
