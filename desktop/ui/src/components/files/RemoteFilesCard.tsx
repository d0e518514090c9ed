import { useMemo, useRef, useState } from "react";
import type { BrowseEntry, DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import { cleanRemote, formatSize, Icon, sayFailure, type Said } from "../../ui";
import { FileCard, type FileCalls, type ToastFn } from "./FileCard";

// A name the other device could hand us that does not stay inside the folder
// being listed ("..", ".", separators) is never followed nor downloaded.
export const isPlainName = (name: unknown): name is string =>
  typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[\\/\0]/.test(name);

interface Shown {
  path: string[];
  entries: BrowseEntry[];
}

// Read-only browsing of the folders a computer shares, and single-file
// downloads. Every navigation asks the device afresh. The names are the
// other device's: shown without direction controls (an ".exe" must not
// read as a ".pdf"), asked for as they came. The listing shown is the
// container's (the latest one asked for).
export function RemoteFilesCard({
  dev,
  listed,
  toast,
  calls,
}: {
  dev: DeviceView;
  listed?: Shown;
  toast: ToastFn;
  calls: FileCalls;
}) {
  const t = useT();
  const id = dev.info.device_id;
  const shown = useMemo(
    () => listed && { path: listed.path, entries: listed.entries.filter((e) => e && isPlainName(e.name)) },
    [listed],
  );
  const [listing, setListing] = useState(false);
  const [fetching, setFetching] = useState<ReadonlySet<string>>(new Set());
  // Only the latest listing may change the busy flag and the failure.
  const latest = useRef(0);
  // What failed, said on the card.
  const [failure, setFailure] = useState<Said | null>(null);
  const about = { device: dev.display_name, feature: "file_browser" as const };

  const list = async (path: string[]) => {
    const mine = ++latest.current;
    setListing(true);
    setFailure(null);
    try {
      await calls.browse(id, path);
    } catch (e) {
      if (mine === latest.current) setFailure(sayFailure(t, e, about));
    } finally {
      if (mine === latest.current) setListing(false);
    }
  };

  const download = async (path: string[]) => {
    const key = path.join("\u0000");
    setFetching((s) => new Set(s).add(key));
    setFailure(null);
    try {
      const saved = await calls.fetchShared(id, path);
      toast(t("files.saved", { path: String(saved) }));
    } catch (e) {
      setFailure(sayFailure(t, e, { ...about, file: path[path.length - 1] }));
    } finally {
      setFetching((s) => {
        const next = new Set(s);
        next.delete(key);
        return next;
      });
    }
  };

  return (
    <FileCard
      icon="folder"
      title={t("files.title")}
      hint={t("files.hint", { name: dev.display_name })}
      className="files-browse"
      failure={failure}
    >
      {!shown ? (
        <div>
          <button type="button" className="btn" disabled={listing} onClick={() => void list([])}>
            <Icon name="folder" size={16} />
            {t("files.open")}
          </button>
        </div>
      ) : (
        <div className="files-view" aria-busy={listing}>
          <nav className="files-crumbs" aria-label={t("files.title")}>
            <button
              type="button"
              className="files-link"
              onClick={() => void list([])}
              aria-current={shown.path.length === 0 ? "location" : undefined}
            >
              {dev.display_name}
            </button>
            {shown.path.map((folder, i) => (
              <span key={i} className="files-crumb">
                <span aria-hidden="true"> / </span>
                <button
                  type="button"
                  className="files-link"
                  onClick={() => void list(shown.path.slice(0, i + 1))}
                  aria-current={i === shown.path.length - 1 ? "location" : undefined}
                >
                  {cleanRemote(folder)}
                </button>
              </span>
            ))}
          </nav>
          <ul className="files-list">
            {shown.path.length > 0 && (
              <li>
                <button type="button" className="files-entry" onClick={() => void list(shown.path.slice(0, -1))}>
                  <Icon name="back" size={16} />
                  <span className="files-name">..</span>
                </button>
              </li>
            )}
            {shown.entries.map((entry) =>
              entry.dir ? (
                <li key={`d:${entry.name}`}>
                  <button type="button" className="files-entry" onClick={() => void list([...shown.path, entry.name])}>
                    <Icon name="folder" size={16} />
                    <span className="files-name">{cleanRemote(entry.name)}</span>
                  </button>
                </li>
              ) : (
                <li key={`f:${entry.name}`} className="files-file">
                  <Icon name="file" size={16} />
                  <span className="files-name" title={cleanRemote(entry.name)}>
                    {cleanRemote(entry.name)}
                  </span>
                  <span className="muted files-size">{formatSize(Number(entry.size) || 0)}</span>
                  <button
                    type="button"
                    className="btn sm"
                    title={cleanRemote(entry.name)}
                    disabled={fetching.has([...shown.path, entry.name].join("\u0000"))}
                    onClick={() => void download([...shown.path, entry.name])}
                  >
                    <Icon name="download" size={16} />
                    {t("files.download")}
                  </button>
                </li>
              ),
            )}
          </ul>
          {shown.entries.length === 0 && (
            <p className="muted files-none">{t(shown.path.length === 0 ? "files.noShares" : "files.empty")}</p>
          )}
        </div>
      )}
    </FileCard>
  );
}
