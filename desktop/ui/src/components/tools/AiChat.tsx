import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  baseName,
  CopyButton,
  EmptyState,
  FailureText,
  Icon,
  sayFailure,
  Spinner,
  useFail,
  type ToastFn,
} from "../../ui";
import type { AiProvider, Turn } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  attachmentProblem,
  DOC_EXTENSIONS,
  effectiveSelection,
  isStreaming,
  readSelection,
  storeSelection,
  toggleSelection,
  type AiCalls,
  type Attachment,
} from "./ai-logic";
import { useLive } from "./shared";

type Toast = ToastFn;

// The conversation (`turns`, each chosen provider's reply streaming in) and
// the composer: asking every chosen provider, stopping the replies on their
// way, attaching documents, pasting the clipboard.
export function AiChat({
  providers,
  onManage,
  toast,
  calls: ai,
  turns,
  onAsk,
  onStop,
  onNew,
}: {
  providers: AiProvider[];
  onManage: () => void;
  toast: Toast;
  calls: AiCalls;
  turns: Turn[];
  onAsk: (prompt: string, attachments: Attachment[], chosen: string[]) => void;
  onStop: () => void;
  // A new conversation.
  onNew: () => void;
}) {
  const { t } = useI18n();
  const fail = useFail(toast);
  const [stored, setStored] = useState<string[]>(readSelection);
  const [input, setInput] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [attaching, setAttaching] = useState(false);
  const threadEnd = useRef<HTMLDivElement>(null);
  const live = useLive();

  const ready = providers.filter((p) => p.ready);
  const selected = effectiveSelection(stored, providers);
  const streaming = isStreaming(turns);
  const nameOf = (id: string) => providers.find((p) => p.id === id)?.name ?? id;

  useLayoutEffect(() => {
    threadEnd.current?.scrollIntoView?.({ block: "end" });
  }, [turns]);

  const choose = (id: string) => {
    const next = toggleSelection(selected, id);
    setStored(next);
    storeSelection(next);
  };

  const send = () => {
    const prompt = input.trim();
    if (prompt === "" || selected.length === 0 || isStreaming(turns)) return;
    onAsk(prompt, attachments, selected);
    setInput("");
    setAttachments([]);
  };

  const stop = onStop;

  const attach = async () => {
    setAttaching(true);
    try {
      const paths = await ai.pickDocuments([
        { name: t("ai.docs"), extensions: DOC_EXTENSIONS },
        { name: "*", extensions: ["*"] },
      ]);
      for (const path of paths) {
        const name = baseName(path);
        let text = "";
        try {
          text = (await ai.documentText(path)).trim();
        } catch {
          text = "";
        }
        const problem = attachmentProblem(text);
        if (problem) {
          toast(t(problem, { name }), true);
          continue;
        }
        if (live.current) setAttachments((list) => [...list, { name, text }]);
      }
    } catch (e) {
      fail(e);
    } finally {
      if (live.current) setAttaching(false);
    }
  };

  const paste = async () => {
    let text = "";
    try {
      text = await navigator.clipboard.readText();
    } catch {
      toast(t("ai.clipFailed"), true);
      return;
    }
    if (text !== "") setInput((old) => (old === "" ? text : `${old}\n\n${text}`));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    send();
  };

  if (ready.length === 0) {
    return (
      <div className="card">
        <EmptyState icon="sparkle" title={t("ai.noneTitle")} body={t("ai.noneBody")}>
          <button type="button" className="btn primary" onClick={onManage}>
            <Icon name="settings" size={16} />
            {t("ai.manage")}
          </button>
        </EmptyState>
        <p className="muted pg-privacy">
          <Icon name="shield" size={16} />
          {t("ai.privacy")}
        </p>
      </div>
    );
  }

  return (
    <div className="card pg-ai">
      <div className="pg-card-head">
        <div className="pg-chips" role="group" aria-label={t("ai.pick")}>
          <span className="field-label">{t("ai.pick")}</span>
          {ready.map((p) => {
            const on = selected.includes(p.id);
            return (
              <button
                key={p.id}
                type="button"
                className={on ? "pg-chip on" : "pg-chip"}
                aria-pressed={on}
                title={`${p.maker} · ${p.model ?? ""}`}
                onClick={() => choose(p.id)}
              >
                {on && <Icon name="check" size={14} />}
                {p.name}
              </button>
            );
          })}
        </div>
        {turns.length > 0 && (
          <button type="button" className="btn sm" disabled={streaming} onClick={onNew}>
            <Icon name="plus" size={16} />
            {t("ai.new")}
          </button>
        )}
      </div>
      <div className="pg-thread">
        {turns.length === 0 && (
          <p className="pg-note pg-hello">
            {selected.length > 1 ? t("ai.helloMany", { n: selected.length }) : t("ai.hello")}
          </p>
        )}
        {turns.map((turn, i) => (
          <div key={i} className="pg-turn">
            <div className="pg-prompt">
              <div className="pg-bubble">{turn.prompt}</div>
              {turn.attachments.length > 0 && (
                <div className="pg-attached">
                  {turn.attachments.map((a, j) => (
                    <span key={j} className="pg-pill">
                      <Icon name="file" size={12} />
                      {a.name}
                    </span>
                  ))}
                </div>
              )}
            </div>
            <div
              className="pg-replies"
              style={{ gridTemplateColumns: `repeat(${Object.keys(turn.replies).length}, minmax(0, 1fr))` }}
            >
              {Object.entries(turn.replies).map(([id, r]) => (
                <article key={id} className="pg-reply-col" aria-label={nameOf(id)}>
                  <header className="pg-reply-head">
                    <strong>{nameOf(id)}</strong>
                    {r.model && <span className="muted pg-meta">{r.model}</span>}
                    <span className="pg-grow" />
                    {r.status === "streaming" && <Spinner />}
                    {r.status === "done" && r.text !== "" && <CopyButton sm text={r.text} />}
                  </header>
                  <div className="pg-answer">{r.text === "" && r.status === "streaming" ? "…" : r.text}</div>
                  {r.status === "error" && r.error && (
                    <FailureText className="pg-error" said={sayFailure(t, r.error)} />
                  )}
                  {r.stop === "length" && <p className="pg-warn">{t("ai.stopLength")}</p>}
                  {r.stop === "refusal" && <p className="pg-warn">{t("ai.stopRefusal")}</p>}
                  {r.status === "cancelled" && <p className="muted pg-meta">{t("ai.stopped")}</p>}
                </article>
              ))}
            </div>
          </div>
        ))}
        <div ref={threadEnd} />
      </div>
      <form
        className="pg-composer"
        onSubmit={(e) => {
          e.preventDefault();
          send();
        }}
      >
        {attachments.length > 0 && (
          <div className="pg-attached">
            {attachments.map((a, j) => (
              <span key={j} className="pg-pill">
                <Icon name="file" size={12} />
                {a.name}
                <button
                  type="button"
                  className="pg-pill-x"
                  aria-label={`${t("ai.remove")} ${a.name}`}
                  title={t("ai.remove")}
                  onClick={() => setAttachments((list) => list.filter((_, k) => k !== j))}
                >
                  <Icon name="close" size={12} />
                </button>
              </span>
            ))}
          </div>
        )}
        <textarea
          className="pg-textarea"
          rows={3}
          value={input}
          aria-label={t("ai.placeholder")}
          placeholder={t("ai.placeholder")}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="pg-composer-bar">
          <button type="button" className="btn sm" disabled={attaching} onClick={() => void attach()}>
            {attaching ? <Spinner /> : <Icon name="file" size={16} />}
            {t("ai.attach")}
          </button>
          <button type="button" className="btn sm" onClick={() => void paste()}>
            <Icon name="clipboard" size={16} />
            {t("ai.paste")}
          </button>
          <span className="muted pg-meta pg-grow pg-to">{t("ai.to", { names: selected.map(nameOf).join(", ") })}</span>
          {streaming ? (
            <button type="button" className="btn danger" onClick={() => void stop()}>
              {t("ai.stop")}
            </button>
          ) : (
            <button type="submit" className="btn primary" disabled={input.trim() === "" || selected.length === 0}>
              <Icon name="continue" size={16} />
              {t("ai.send")}
            </button>
          )}
        </div>
      </form>
      <p className="muted pg-privacy">
        <Icon name="shield" size={16} />
        {t("ai.privacy")}
      </p>
    </div>
  );
}
