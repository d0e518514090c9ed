import { useEffect, useRef, useState, type ReactNode } from "react";
import type { NodeState, Snippet } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  CopyButton,
  EmptyState,
  formatAge,
  Highlight,
  Icon,
  PageTitle,
  Spinner,
  useConfirm,
  type ToastFn,
} from "../../ui";
import { connectedDevices, deviceLabel, HeadedCard, useLive, useTasks } from "./shared";

export const TITLE_MAX = 120;

// The snippets to show: never a tombstone; with a filter, those whose title
// or text holds it in any case.
export function visibleSnippets(list: Snippet[], filter: string): Snippet[] {
  const q = filter.trim().toLowerCase();
  return list.filter(
    (s) => !s.deleted && (q === "" || s.title.toLowerCase().includes(q) || s.text.toLowerCase().includes(q)),
  );
}

// What the snippets card is given: the list (none until the first answer)
// and what can be done to it; each call's failure is said by the card.
export interface SnippetsProps {
  state: NodeState;
  list: Snippet[] | null;
  toast: ToastFn;
  onLoad: () => Promise<void>;
  onSave: (id: string | null, title: string, text: string) => Promise<void>;
  // Deletes it (the list is read again when the node did).
  onRemove: (id: string) => Promise<void>;
  // Its text onto the device's clipboard.
  onSend: (device: string, snippet: Snippet) => Promise<void>;
  // Merges the device's snippets with these; how many changed here.
  onSync: (device: string) => Promise<number>;
}

export function SnippetEditor({
  initial,
  saving,
  onCancel,
  onSave,
}: {
  initial?: Snippet;
  saving: boolean;
  onCancel: () => void;
  onSave: (title: string, text: string) => void;
}) {
  const { t } = useI18n();
  const [title, setTitle] = useState(initial?.title ?? "");
  const [text, setText] = useState(initial?.text ?? "");
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const ready = title.trim() !== "" && text.trim() !== "" && !saving;
  return (
    <form
      className="pg-editor"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) onSave(title.trim(), text);
      }}
    >
      <label className="field">
        <span className="field-label">{t("snip.titleLabel")}</span>
        <input
          ref={first}
          className="pg-input"
          value={title}
          maxLength={TITLE_MAX}
          placeholder={t("snip.titlePh")}
          onChange={(e) => setTitle(e.target.value)}
        />
      </label>
      <label className="field">
        <span className="field-label">{t("snip.textLabel")}</span>
        <textarea
          className="pg-textarea"
          rows={4}
          value={text}
          placeholder={t("snip.textPh")}
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onCancel}>
          {t("ui.cancel")}
        </button>
        <button type="submit" className="btn primary" disabled={!ready}>
          {saving && <Spinner />}
          {t("settings.save")}
        </button>
      </div>
    </form>
  );
}

// The snippets card, and below it the clipboard history (`history`, filled
// by whoever renders the page).
export function SnippetsPage({ history, ...props }: SnippetsProps & { history?: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="stack">
      <PageTitle sub={t("snip.pageSub")}>{t("snip.pageTitle")}</PageTitle>
      <SnippetsCard {...props} />
      {history}
    </div>
  );
}

function SnippetsCard({ state, list, toast, onLoad, onSave, onRemove, onSend, onSync }: SnippetsProps) {
  const { t } = useI18n();
  const [filter, setFilter] = useState("");
  const [editor, setEditor] = useState<string | null>(null);
  const [chosen, setChosen] = useState("");
  const live = useLive();
  const { run, isRunning } = useTasks(toast);
  const [confirmElement, ask] = useConfirm();

  const devices = connectedDevices(state);
  const target = devices.some((d) => d.info.device_id === chosen) ? chosen : (devices[0]?.info.device_id ?? "");
  useEffect(() => {
    if (target !== chosen) setChosen(target);
  }, [target, chosen]);
  const targetName = deviceLabel(
    devices.find((d) => d.info.device_id === target),
    target,
  );

  const save = (id: string | null) => (title: string, text: string) =>
    void run("save", async () => {
      await onSave(id, title, text);
      if (live.current) setEditor(null);
      await onLoad();
    });

  const remove = async (s: Snippet) => {
    const yes = await ask({
      title: t("snip.deleteTitle", { title: s.title }),
      body: t("snip.deleteBody"),
      confirm: t("drop.delete"),
      danger: true,
      icon: "trash",
    });
    if (!yes) return;
    await run(`delete:${s.id}`, async () => {
      await onRemove(s.id);
    });
  };

  const send = (s: Snippet) =>
    run(
      `send:${s.id}`,
      async () => {
        const name = targetName;
        await onSend(target, s);
        toast(t("snip.sent", { name }));
      },
      { device: targetName, feature: "clipboard" },
    );

  const sync = () =>
    run(
      "sync",
      async () => {
        const name = targetName;
        const n = await onSync(target);
        toast(t("snip.synced", { name, n }));
        await onLoad();
      },
      { device: targetName, feature: "snippets" },
    );

  const shown = list ? visibleSnippets(list, filter) : [];
  const saving = isRunning("save");
  return (
    <HeadedCard
      id="pg-snip-title"
      title={t("snip.title")}
      tools={
        <button type="button" className="btn primary" disabled={editor === "new"} onClick={() => setEditor("new")}>
          <Icon name="plus" size={16} />
          {t("snip.new")}
        </button>
      }
    >
      <p className="pg-hint">{t("snip.hint")}</p>
      <div className="pg-toolbar">
        <label className="field">
          <span className="field-label">{t("snip.filter")}</span>
          <input className="pg-input" type="search" value={filter} onChange={(e) => setFilter(e.target.value)} />
        </label>
        <label className="field pg-device">
          <span className="field-label">{t("snip.device")}</span>
          <select
            className="select"
            value={target}
            disabled={devices.length === 0}
            onChange={(e) => setChosen(e.target.value)}
          >
            {devices.length === 0 && <option value="">{t("snip.noDevice")}</option>}
            {devices.map((d) => (
              <option key={d.info.device_id} value={d.info.device_id}>
                {d.display_name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="btn" disabled={!target || isRunning("sync")} onClick={() => void sync()}>
          {isRunning("sync") ? <Spinner /> : <Icon name="sync" size={16} />}
          {t("snip.sync")}
        </button>
      </div>
      {editor === "new" && <SnippetEditor saving={saving} onCancel={() => setEditor(null)} onSave={save(null)} />}
      {list === null ? (
        <div className="pg-loading">
          <Spinner label={t("ui.loading")} />
        </div>
      ) : shown.length === 0 && editor !== "new" ? (
        filter.trim() !== "" ? (
          <p className="pg-note pg-pad">{t("snip.noMatch", { q: filter })}</p>
        ) : (
          <EmptyState icon="note" title={t("snip.emptyTitle")} body={t("snip.emptyBody")}>
            <button type="button" className="btn primary" onClick={() => setEditor("new")}>
              <Icon name="plus" size={16} />
              {t("snip.new")}
            </button>
          </EmptyState>
        )
      ) : (
        <ul className="pg-list">
          {shown.map((s) =>
            editor === s.id ? (
              <li key={s.id}>
                <SnippetEditor initial={s} saving={saving} onCancel={() => setEditor(null)} onSave={save(s.id)} />
              </li>
            ) : (
              <li key={s.id} className="pg-item">
                <Icon name="note" />
                <div className="pg-grow">
                  <div className="pg-name">
                    <Highlight text={s.title} query={filter} />
                  </div>
                  <div className="pg-text">
                    <Highlight text={s.text} query={filter} />
                  </div>
                  <div className="muted pg-meta">{formatAge(t, Math.floor(s.updated / 1000))}</div>
                </div>
                <div className="pg-actions">
                  <CopyButton sm text={s.text} label={t("snip.copy")} />
                  <button
                    type="button"
                    className="btn sm"
                    disabled={!target || isRunning(`send:${s.id}`)}
                    title={target ? t("snip.sendTo", { name: targetName }) : t("snip.noDevice")}
                    aria-label={target ? t("snip.sendTo", { name: targetName }) : t("snip.noDevice")}
                    onClick={() => void send(s)}
                  >
                    {isRunning(`send:${s.id}`) ? <Spinner /> : <Icon name="upload" size={16} />}
                  </button>
                  <button
                    type="button"
                    className="btn sm"
                    aria-label={t("snip.edit")}
                    title={t("snip.edit")}
                    onClick={() => setEditor(s.id)}
                  >
                    <Icon name="edit" size={16} />
                  </button>
                  <button
                    type="button"
                    className="btn sm"
                    aria-label={t("drop.delete")}
                    title={t("drop.delete")}
                    disabled={isRunning(`delete:${s.id}`)}
                    onClick={() => void remove(s)}
                  >
                    <Icon name="trash" size={16} />
                  </button>
                </div>
              </li>
            ),
          )}
        </ul>
      )}
      {confirmElement}
    </HeadedCard>
  );
}
