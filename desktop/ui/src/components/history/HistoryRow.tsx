import { memo, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { TransferRecord } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  FailureText,
  formatSize,
  Highlight,
  highlightPattern,
  Icon,
  sayFailure,
  transferName,
  type IconName,
} from "../../ui";
import { rowTime, savedPaths } from "./filter";
import { fileKind, KIND_ICON, recordKind } from "./kinds";

export interface RowActions {
  open: (path: string) => void;
  reveal: (path: string) => void;
  sendTo: (paths: string[]) => void;
  again: (record: TransferRecord) => void;
  forget: (record: TransferRecord) => void;
}

// The one file "Open" may open: a single listed file with a path, from a
// transfer that did not fail.
export function openablePath(r: TransferRecord): string | null {
  if (r.files.length !== 1 || r.files[0].path === "" || r.status === "failed") return null;
  return r.files[0].path;
}

function ActionButton({ icon, label, onClick }: { icon: IconName; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="icon-btn"
      title={label}
      aria-label={label}
      onClick={(e: MouseEvent) => {
        e.stopPropagation();
        onClick();
      }}
    >
      <Icon name={icon} size={16} />
    </button>
  );
}

function Link({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      className="hist-link"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

interface RowProps {
  record: TransferRecord;
  query: string;
  expanded: boolean;
  onToggle: (id: string) => void;
  actions: RowActions;
  onKeyDown: (record: TransferRecord, e: KeyboardEvent<HTMLLIElement>) => void;
  // Its place in its day's list and that list's length: a list that renders
  // only the rows in view still tells how many it holds.
  place: number;
  of: number;
}

// Whether a closed row marks nothing of the query: its title is a part of
// its first file's name, and its device's name is the other text it marks.
function marksNothing(r: TransferRecord, query: string): boolean {
  const re = highlightPattern(query);
  if (!re) return true;
  const first = r.files[0]?.name ?? "";
  const marks = (text: string) => text.search(re) >= 0;
  // A row without a first name is titled by the count, in words.
  return first !== "" && !marks(first) && !marks(r.peer_name);
}

// A keystroke in the search box renders again only the rows whose marks
// change with it: the others look the same under either query.
const sameRow = (a: RowProps, b: RowProps) =>
  a.record === b.record &&
  a.expanded === b.expanded &&
  a.onToggle === b.onToggle &&
  a.actions === b.actions &&
  a.onKeyDown === b.onKeyDown &&
  a.place === b.place &&
  a.of === b.of &&
  (a.query === b.query || (!a.expanded && marksNothing(a.record, a.query) && marksNothing(a.record, b.query)));

export const HistoryRow = memo(function HistoryRow({
  record: r,
  query,
  expanded,
  onToggle,
  actions,
  onKeyDown,
  place,
  of,
}: RowProps) {
  const { t, lang } = useI18n();
  const paths = savedPaths(r);
  const openable = openablePath(r);
  const title = transferName(t, r.files[0]?.name, r.file_count);
  const failed = r.status === "failed";
  const hidden = r.file_count - r.files.length;
  // Why it did not finish, in words; the back end's text behind "Details".
  const said =
    r.error && r.status !== "done"
      ? sayFailure(t, r.error, {
          device: r.peer_name,
          file: title.more ? undefined : title.name,
          feature: "file_transfer",
        })
      : null;
  return (
    <li
      className={expanded ? "hist-row open" : "hist-row"}
      tabIndex={0}
      data-hist-row={r.id}
      aria-expanded={expanded}
      aria-posinset={place}
      aria-setsize={of}
      onClick={() => onToggle(r.id)}
      onKeyDown={(e) => onKeyDown(r, e)}
    >
      <div className="hist-main">
        <span className="hist-icon" aria-hidden="true">
          <Icon name={KIND_ICON[recordKind(r)]} size={20} />
          <span className={r.direction === "receive" ? "hist-arrow down" : "hist-arrow up"}>
            <Icon name={r.direction === "receive" ? "download" : "upload"} size={12} />
          </span>
        </span>
        <div className="hist-text">
          <div className="hist-title">
            <span className="hist-name">
              <Highlight text={title.name} query={query} />
            </span>
            {title.more && <span className="hist-more">{title.more}</span>}
            {failed && (
              <span className="hist-badge failed" title={said?.text}>
                {t("hist.st.failed")}
              </span>
            )}
            {r.status === "cancelled" && <span className="hist-badge">{t("hist.st.cancelled")}</span>}
          </div>
          <div className="hist-sub">
            {t(r.direction === "receive" ? "hist.fromDev" : "hist.toDev")}{" "}
            <b>
              <Highlight text={r.peer_name} query={query} />
            </b>
            {" · "}
            {failed && r.bytes_done !== undefined
              ? `${formatSize(r.bytes_done)} / ${formatSize(r.bytes)}`
              : formatSize(r.bytes)}
            {" · "}
            {rowTime(lang, r.finished_at)}
            {r.resumed_bytes > 0 && (
              <>
                {" · "}
                {t("transfers.resumed", { n: formatSize(r.resumed_bytes) })}
              </>
            )}
          </div>
        </div>
        <div className="hist-actions">
          {openable && <ActionButton icon="external" label={t("hist.open")} onClick={() => actions.open(openable)} />}
          {/* The first file that was saved: the first listed one may have none. */}
          {paths.length > 0 && (
            <ActionButton icon="folder" label={t("hist.reveal")} onClick={() => actions.reveal(paths[0])} />
          )}
          {paths.length > 0 &&
            (r.direction === "receive" ? (
              <ActionButton icon="upload" label={t("hist.forward")} onClick={() => actions.sendTo(paths)} />
            ) : (
              <ActionButton icon="sync" label={t("hist.again")} onClick={() => actions.again(r)} />
            ))}
          {paths.length > 0 && r.direction === "send" && (
            <ActionButton icon="upload" label={t("hist.sendTo")} onClick={() => actions.sendTo(paths)} />
          )}
          <ActionButton icon="trash" label={t("hist.forget")} onClick={() => actions.forget(r)} />
        </div>
      </div>
      {expanded && (
        <div className="hist-detail" onClick={(e) => e.stopPropagation()}>
          {said && <FailureText said={said} className="hist-error" />}
          <ul className="hist-files">
            {r.files.map((file, i) => (
              <li key={i} className="hist-file">
                <Icon name={KIND_ICON[fileKind(file.name)]} size={16} />
                <span className="hist-file-name" title={file.path || undefined}>
                  <Highlight text={file.name} query={query} />
                </span>
                {file.sent_as && file.sent_as !== file.name && (
                  <span className="muted">{t("hist.sentAs", { name: file.sent_as })}</span>
                )}
                <span className="muted">{formatSize(file.size)}</span>
                {file.path !== "" && !failed && <Link onClick={() => actions.open(file.path)}>{t("hist.open")}</Link>}
                {file.path !== "" && <Link onClick={() => actions.reveal(file.path)}>{t("hist.reveal")}</Link>}
              </li>
            ))}
            {hidden > 0 && <li className="hist-file muted">{t("hist.more", { n: hidden })}</li>}
          </ul>
        </div>
      )}
    </li>
  );
}, sameRow);
