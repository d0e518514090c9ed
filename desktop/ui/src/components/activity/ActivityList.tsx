import { useI18n } from "../../i18n/i18n";
import type { TFunc } from "../../i18n/translate";
import type { ActivityEntry, ActivityKind } from "../../types";
import type { PreviewOpener } from "../drop/DropList";
import { runtimeKey } from "../../i18n/translate";
import { CAPABILITIES } from "../../types";
import {
  baseName,
  cleanRemote,
  Details,
  EmptyState,
  formatAge,
  Icon,
  isolate,
  shortId,
  useFail,
  type IconName,
  type ToastFn,
} from "../../ui";

const ICON: Record<ActivityKind, IconName> = {
  url: "link",
  clip: "clipboard",
  drop: "drop",
  continue: "continue",
  paired: "shield",
  recv: "file",
  notify: "bell",
  served: "folder",
  cert: "key",
  backup: "image",
  find: "volume",
  sync: "sync",
  syncIn: "sync",
  snippets: "note",
  locked: "lock",
  lockedBy: "lock",
  searched: "search",
  refused: "alert",
};

// The row's text with the sender named; a device removed since keeps the
// short form of its id. What the other device chose (a link, a title, a
// path) is kept to itself inside the sentence, and a capability goes by
// its name.
export function activityText(t: TFunc, row: ActivityEntry, names: Record<string, string>): string {
  const vars: Record<string, string | number> = {};
  for (const [name, value] of Object.entries(row.vars)) vars[name] = typeof value === "string" ? isolate(value) : value;
  if (typeof row.vars.from === "string") vars.from = isolate(names[row.vars.from] ?? shortId(row.vars.from));
  const feature = row.vars.feature;
  if (typeof feature === "string" && (CAPABILITIES as readonly string[]).includes(feature)) {
    vars.feature = t(runtimeKey(`cap.${feature}`));
  }
  return t(`act.${row.kind}`, vars);
}

export function activityMeta(t: TFunc, row: ActivityEntry, now?: number): string {
  const when = formatAge(t, row.at, now);
  const paths = row.paths ?? [];
  if (paths.length === 0) return when;
  const names = paths.slice(0, 3).map(baseName).join(", ");
  return `${when} · ${names}${paths.length > 3 ? "…" : ""}`;
}

export function ActivityList({
  rows,
  names,
  toast,
  preview,
  onReveal,
}: {
  rows: ActivityEntry[];
  names: Record<string, string>;
  toast: ToastFn;
  preview?: PreviewOpener;
  // Shows a received file's folder; throws what failed.
  onReveal: (folder: string) => Promise<void>;
}) {
  const { t } = useI18n();
  const fail = useFail(toast);
  if (rows.length === 0)
    return <EmptyState icon="activity" title={t("activity.emptyTitle")} body={t("activity.empty")} />;
  const reveal = (folder: string) => {
    onReveal(folder).catch((e: unknown) => fail(e, { file: folder }));
  };
  return (
    <ul className="list-card card">
      {rows.map((row, i) => {
        const doc = preview ? (row.paths ?? []).find((p) => preview.accepts(p)) : undefined;
        return (
          <li key={`${row.at}-${i}`} className="list-row">
            <span className="list-icon">
              <Icon name={ICON[row.kind] ?? "info"} size={18} />
            </span>
            <div className="list-main">
              <span className="list-name">{activityText(t, row, names)}</span>
              <span className="list-meta muted">{activityMeta(t, row)}</span>
              {row.kind === "refused" && typeof row.vars.reason === "string" && row.vars.reason !== "" && (
                <Details text={cleanRemote(row.vars.reason)} />
              )}
            </div>
            {(doc || row.folder) && (
              <div className="list-actions">
                {doc && preview && (
                  <button type="button" className="btn sm" onClick={() => preview.open(doc)}>
                    <Icon name="eye" size={14} />
                    <span>{t("preview.action")}</span>
                  </button>
                )}
                {row.folder && (
                  <button type="button" className="btn sm" onClick={() => reveal(row.folder as string)}>
                    <Icon name="folder" size={14} />
                    <span>{t("backup.open")}</span>
                  </button>
                )}
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}
