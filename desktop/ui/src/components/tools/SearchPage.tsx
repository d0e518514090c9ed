import { useEffect, useRef, useState } from "react";
import type { DeviceSearchResult, NodeState, SearchHit, SharedFolder } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  cleanRemote,
  deviceIcon,
  EmptyState,
  FailureText,
  formatAge,
  formatSize,
  Highlight,
  Icon,
  PageTitle,
  sayFailure,
  Spinner,
  useBusy,
  type ToastFn,
} from "../../ui";
import { connectedDevices } from "./shared";

export const MIN_QUERY = 2;
export const TYPING_DELAY_MS = 400;

// The hit's path inside its folder, without empty components.
const components = (path: string) => path.split("/").filter((c) => c !== "");

// Where a local hit lies on this PC: the folder's path and the hit's
// components, joined the way the folder's path is written.
export function localPath(folder: SharedFolder, hitPath: string): string {
  const base = folder.path.replace(/[\\/]+$/, "");
  const sep = folder.path.includes("\\") ? "\\" : "/";
  return [base, ...components(hitPath)].join(sep);
}

export const remotePath = (hit: SearchHit): string[] => [hit.folder, ...components(hit.path)];

const hitKey = (device: string, hit: SearchHit) => `${device}/${hit.folder}/${hit.path}`;

// Searching the devices' files: the query typed here (searched a moment
// after typing stops, or at once when sent), the last answer (`results`,
// none yet) and the query it answers (`shown`), and each hit's action.
export function SearchPage({
  state,
  results,
  shown,
  searching,
  folders,
  toast,
  onSearch,
  onReveal,
  onFetch,
}: {
  state: NodeState;
  results: DeviceSearchResult[] | null;
  shown: string;
  searching: boolean;
  folders: SharedFolder[];
  toast: ToastFn;
  onSearch: (query: string) => void;
  onReveal: (path: string) => Promise<void>;
  // Where the device's file was saved.
  onFetch: (device: string, path: string[]) => Promise<string>;
}) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const { busy, run } = useBusy(toast, { feature: "search" });

  useEffect(() => input.current?.focus(), []);

  const search = (text: string) => {
    const q = text.trim();
    if (q.length >= MIN_QUERY) onSearch(q);
  };

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const onType = (text: string) => {
    setQuery(text);
    stopTimer();
    if (text.trim().length >= MIN_QUERY) timer.current = setTimeout(() => search(text), TYPING_DELAY_MS);
  };

  const searchNow = () => {
    stopTimer();
    search(query);
  };

  const reveal = async (hit: SearchHit) => {
    const folder = folders.find((f) => f.name === hit.folder);
    if (!folder) {
      toast(t("search.noFolder"), true);
      return;
    }
    await run(hitKey(state.me.device_id, hit), () => onReveal(localPath(folder, hit.path)), { file: hit.name });
  };

  const download = (group: DeviceSearchResult, name: string, hit: SearchHit) =>
    run(
      hitKey(group.device, hit),
      async () => {
        const saved = await onFetch(group.device, remotePath(hit));
        toast(t("files.saved", { path: saved }));
      },
      { device: name, file: hit.name, feature: "file_browser" },
    );

  const canSearch = query.trim().length >= MIN_QUERY && !searching;
  const noHits = results !== null && results.every((g) => !g.results || g.results.hits.length === 0);

  return (
    <div className="stack pg-search">
      <PageTitle sub={t("search.sub", { n: connectedDevices(state).length })}>{t("search.title")}</PageTitle>
      <form
        className="pg-bar card"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          if (canSearch) searchNow();
        }}
      >
        <Icon name="search" />
        <input
          ref={input}
          className="pg-input"
          type="search"
          value={query}
          aria-label={t("search.title")}
          placeholder={t("search.placeholder")}
          onChange={(e) => onType(e.target.value)}
        />
        {searching && <Spinner />}
        <button type="submit" className="btn primary" disabled={!canSearch}>
          {t("search.go")}
        </button>
      </form>
      {results === null && !searching && (
        <div className="card">
          <EmptyState icon="search" title={t("search.emptyTitle")} body={t("search.emptyBody")} />
        </div>
      )}
      {noHits && !searching && (
        <p className="pg-note" role="status">
          {t("search.none", { q: shown })}
        </p>
      )}
      {results?.map((group) => {
        const device = state.devices.find((d) => d.info.device_id === group.device);
        const type = group.local ? state.me.device_type : (device?.info.device_type ?? "unknown");
        const name = group.local ? state.me.device_name : device?.display_name || group.name;
        const found = group.results;
        return (
          <section key={group.device} className="card pg-group" aria-label={name}>
            <header className="pg-group-head">
              <span className="pg-avatar">
                <Icon name={deviceIcon(type)} />
              </span>
              <div className="pg-grow">
                <h2 className="section-title">
                  {name}
                  {group.local && <span className="pg-pill">{t("search.thisPc")}</span>}
                </h2>
                {group.error ? (
                  <FailureText
                    className="pg-error"
                    said={sayFailure(t, group.error, { device: name, feature: "search" })}
                  />
                ) : (
                  found && (
                    <p className="muted">{t("search.count", { n: found.hits.length, indexed: found.indexed })}</p>
                  )
                )}
                {!group.error && found?.truncated && <p className="pg-warn">{t("search.truncated")}</p>}
              </div>
            </header>
            {!group.error && found && found.hits.length > 0 && (
              <ul className="pg-list">
                {found.hits.map((hit) => {
                  const key = hitKey(group.local ? state.me.device_id : group.device, hit);
                  return (
                    <li key={key} className="pg-item">
                      <Icon name="file" />
                      <div className="pg-grow">
                        <div className="pg-name">
                          <Highlight text={cleanRemote(hit.name)} query={shown} />
                        </div>
                        <div className="muted pg-meta">
                          {`${cleanRemote(`${hit.folder}/${hit.path}`)} · ${formatSize(hit.size)} · ${formatAge(t, hit.modified)}`}
                        </div>
                        {hit.snippet && (
                          <div className="pg-snippet">
                            <Highlight text={cleanRemote(hit.snippet)} query={shown} />
                          </div>
                        )}
                      </div>
                      <button
                        type="button"
                        className="btn sm"
                        disabled={busy === key}
                        onClick={() => void (group.local ? reveal(hit) : download(group, name, hit))}
                      >
                        {busy === key ? <Spinner /> : <Icon name={group.local ? "folder" : "download"} size={16} />}
                        <span>{group.local ? t("search.show") : t("files.download")}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        );
      })}
      <p className="muted pg-privacy">
        <Icon name="shield" size={16} />
        {t("search.privacy")}
      </p>
    </div>
  );
}
