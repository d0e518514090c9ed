import type { DropItem } from "../../types";
import { useI18n } from "../../i18n/i18n";
import type { TFunc } from "../../i18n/translate";
import { cleanRemote, EmptyState, formatSize, Icon, shortId, Spinner, useBusy, type IconName } from "../../ui";
import { useCopy } from "../../ui/hooks";

// "Deletes itself in" text: whole hours left, never below 0; from a day on
// as whole days.
export function dropExpiry(expiresAt: number, now = Date.now() / 1000): string {
  const hours = Math.max(0, Math.floor((expiresAt - now) / 3600));
  return hours >= 24 ? `${Math.floor(hours / 24)}d` : `${hours}h`;
}

const ICON: Record<DropItem["content"]["kind"], IconName> = { file: "file", url: "link", text: "note" };

export function dropLine(t: TFunc, item: DropItem, now?: number): string {
  const parts: string[] = [];
  if (item.content.kind === "file") parts.push(formatSize(item.content.size));
  if (item.from_device) parts.push(shortId(item.from_device));
  parts.push(t("drop.expires", { t: dropExpiry(item.expires_at, now) }));
  return parts.join(" · ");
}

function CopyText({ text }: { text: string }) {
  const { t } = useI18n();
  const [copied, copy] = useCopy(1500);
  return (
    <button type="button" className="btn sm" onClick={() => copy(text)}>
      <Icon name={copied ? "check" : "copy"} size={14} />
      <span>{copied ? t("ui.copied") : t("ui.copy")}</span>
    </button>
  );
}

// The document preview as the pages get it: which names it accepts and how
// it opens one. Without it the pages offer no preview.
export interface PreviewOpener {
  accepts: (name: string) => boolean;
  open: (path: string) => void;
}

// The drop's items (null until the first answer); opening one (a file or a
// link) and removing one (the list then read again) throw what failed.
export interface DropListProps {
  items: DropItem[] | null;
  toast: (text: string, error?: boolean) => void;
  preview?: PreviewOpener;
  onOpen: (target: string) => Promise<void>;
  onRemove: (id: string) => Promise<void>;
}

export function DropList({ items, toast, preview, onOpen, onRemove }: DropListProps) {
  const { t } = useI18n();
  const { busy, run } = useBusy(toast);

  const open = (target: string) => void run(`open:${target}`, () => onOpen(target), { file: target });
  const remove = (id: string) => void run(`del:${id}`, () => onRemove(id));

  if (items === null) return <Spinner label={t("ui.loading")} />;
  if (items.length === 0) return <EmptyState icon="drop" title={t("drop.emptyTitle")} body={t("drop.empty")} />;
  return (
    <ul className="list-card card">
      {items.map((item) => {
        const c = item.content;
        return (
          <li key={item.id} className="list-row">
            <span className="list-icon">
              <Icon name={ICON[c.kind]} size={18} />
            </span>
            <div className="list-main">
              <span className="list-name">{cleanRemote(item.name)}</span>
              <span className="list-meta muted">{dropLine(t, item)}</span>
            </div>
            <div className="list-actions">
              {c.kind === "file" && preview?.accepts(c.path) && (
                <button type="button" className="btn sm" onClick={() => preview.open(c.path)}>
                  <Icon name="eye" size={14} />
                  <span>{t("preview.action")}</span>
                </button>
              )}
              {c.kind !== "text" && (
                <button
                  type="button"
                  className="btn sm"
                  disabled={busy !== null}
                  onClick={() => open(c.kind === "file" ? c.path : c.url)}
                >
                  <Icon name="external" size={14} />
                  <span>{t("drop.open")}</span>
                </button>
              )}
              {c.kind === "text" && <CopyText text={c.text} />}
              <button type="button" className="btn sm danger" disabled={busy !== null} onClick={() => remove(item.id)}>
                <Icon name="trash" size={14} />
                <span>{t("drop.delete")}</span>
              </button>
            </div>
          </li>
        );
      })}
    </ul>
  );
}
