import type { ClipboardHistoryItem } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { cleanRemote, CopyButton, EmptyState, formatAge, Icon, Spinner, Switch, type IconName } from "../../ui";
import type { ToastFn } from "../../ui";
import { HeadedCard, useTasks } from "./shared";

const PNG_PREFIX = "data:image/png;base64,";

const itemIcon = (kind: string): IconName => (kind === "url" ? "link" : kind === "image" ? "image" : "clipboard");

// Only a PNG handed over as a data address is drawn; anything else falls back
// to the image icon.
export const thumbnailOf = (item: ClipboardHistoryItem): string | null =>
  item.kind === "image" && typeof item.thumbnail === "string" && item.thumbnail.startsWith(PNG_PREFIX)
    ? item.thumbnail
    : null;

// What this device's clipboard received: `items` none until the first
// answer; `on` whether the node keeps them; switching says a failure itself.
export function ClipboardHistoryCard({
  items,
  on,
  nameOf,
  onSwitch,
  toast,
}: {
  items: ClipboardHistoryItem[] | null;
  on: boolean;
  nameOf: (deviceId: string) => string;
  onSwitch: (on: boolean) => Promise<void>;
  toast: ToastFn;
}) {
  const { t } = useI18n();
  const { run, isRunning } = useTasks(toast);

  const toggle = (next: boolean) => void run("switch", () => onSwitch(next));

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
                    {`${nameOf(item.from)} · ${formatAge(t, item.copied_at)}`}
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
