import { useState } from "react";
import type { SharedFolder } from "../../types";
import { useT } from "../../i18n/i18n";
import { Icon, Spinner, useFail } from "../../ui";
import { FileCard, pickFolder, type FileCalls, type ToastFn } from "./FileCard";

export type FolderListKind = "share" | "sync";

// A folder's name in a list: its last path segment ("D:" for a drive root),
// "Folder" when there is none.
export function folderName(path: string): string {
  const segments = path.split(/[\\/]+/).filter((s) => s !== "");
  return segments.length ? segments[segments.length - 1] : "Folder";
}

// The first of name, "name 2", "name 3", … that the list does not hold yet.
export function freeName(name: string, taken: readonly string[]): string {
  if (!taken.includes(name)) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} ${n}`;
    if (!taken.includes(candidate)) return candidate;
  }
}

// The list with a picked folder added at its end under a free name.
export function withFolder(list: readonly SharedFolder[], path: string): SharedFolder[] {
  return [
    ...list,
    {
      name: freeName(
        folderName(path),
        list.map((f) => f.name),
      ),
      path,
    },
  ];
}

// The list without every entry of that name.
export const withoutFolder = (list: readonly SharedFolder[], name: string): SharedFolder[] =>
  list.filter((f) => f.name !== name);

// The folders this PC shares for browsing, or keeps in sync (null while
// they are read).
export function FolderListCard({
  toast,
  kind,
  folders,
  calls,
}: {
  toast: ToastFn;
  kind: FolderListKind;
  folders: SharedFolder[] | null;
  calls: FileCalls;
}) {
  const t = useT();
  const k = kind === "share" ? "share" : "syncf";
  const [saving, setSaving] = useState(false);
  const fail = useFail(toast);

  const save = async (list: SharedFolder[]) => {
    setSaving(true);
    try {
      await calls.saveFolders(kind, list);
    } catch (e) {
      fail(e);
    } finally {
      setSaving(false);
    }
  };

  const add = async () => {
    if (!folders) return;
    const picked = await pickFolder(calls, fail);
    if (picked) await save(withFolder(folders, picked));
  };

  return (
    <FileCard
      icon={kind === "share" ? "folder" : "sync"}
      title={t(`${k}.title`)}
      hint={t(`${k}.hint`)}
      className="folder-list-card"
    >
      {folders === null ? (
        <Spinner label={t("ui.loading")} />
      ) : (
        <div className="stack">
          {folders.length === 0 ? (
            <p className="muted">{t(`${k}.empty`)}</p>
          ) : (
            <ul className="file-rows">
              {folders.map((f, i) => (
                <li key={`${f.name}:${i}`} className="file-row">
                  <div className="file-row-main">
                    <span className="file-row-name">{f.name}</span>
                    <span className="muted file-path" title={f.path}>
                      {f.path}
                    </span>
                  </div>
                  <button
                    type="button"
                    className="icon-btn"
                    title={t(`${k}.remove`)}
                    disabled={saving}
                    aria-label={`${t(`${k}.remove`)}: ${f.name}`}
                    onClick={() => void save(withoutFolder(folders, f.name))}
                  >
                    <Icon name="trash" size={16} />
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div>
            <button type="button" className="btn" disabled={saving} onClick={() => void add()}>
              {saving ? <Spinner /> : <Icon name="plus" size={16} />}
              {t(`${k}.add`)}
            </button>
          </div>
          {kind === "sync" && <p className="muted file-note">{t("sync.versions")}</p>}
        </div>
      )}
    </FileCard>
  );
}
