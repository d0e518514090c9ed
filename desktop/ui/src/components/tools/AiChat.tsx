import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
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
import type { AiProvider } from "../../types";
import { useI18n } from "../../i18n/i18n";
import {
  attachmentProblem,
  DOC_EXTENSIONS,
  effectiveSelection,
  finishedStatus,
  isStreaming,
  messagesFor,
  readSelection,
  storeSelection,
  toggleSelection,
  type AiCalls,
  type Attachment,
  type Reply,
  type Turn,
} from "./ai-logic";
import { useLive } from "./shared";

type Toast = ToastFn;
interface Pending {
  turn: number;
  provider: string;
}

// One reply of a turn, changed where its request id still matches.
function patchReply(turns: Turn[], at: Pending, req: string, change: (r: Reply) => Reply): Turn[] {
  const turn = turns[at.turn];
  const reply = turn?.replies[at.provider];
  if (!reply || reply.req !== req) return turns;
  const next = [...turns];
  next[at.turn] = { ...turn, replies: { ...turn.replies, [at.provider]: change(reply) } };
  return next;
}

export function AiChat({
  providers,
  onManage,
  toast,
  calls: ai,
}: {
  providers: AiProvider[];
  onManage: () => void;
  toast: Toast;
  calls: AiCalls;
}) {
  const { t } = useI18n();
  const fail = useFail(toast);
  const [stored, setStored] = useState<string[]>(readSelection);
  const [turns, setTurns] = useState<Turn[]>([]);
  const [input, setInput] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [attaching, setAttaching] = useState(false);
  const pending = useRef(new Map<string, Pending>());
  const turnsRef = useRef<Turn[]>([]);
  turnsRef.current = turns;
  const threadEnd = useRef<HTMLDivElement>(null);
  const live = useLive();

  const ready = providers.filter((p) => p.ready);
  const selected = effectiveSelection(stored, providers);
  const streaming = isStreaming(turns);
  const nameOf = (id: string) => providers.find((p) => p.id === id)?.name ?? id;

  // The replies stream in while the page is open.
  useEffect(() => {
    let on = true;
    let end: (() => void) | null = null;
    const requests = pending.current;
    ai.listen(
      ({ id, text }) => {
        const at = requests.get(id);
        if (at) setTurns((list) => patchReply(list, at, id, (r) => ({ ...r, text: r.text + text })));
      },
      ({ id, error, stop }) => {
        const at = requests.get(id);
        if (!at) return;
        requests.delete(id);
        setTurns((list) =>
          patchReply(list, at, id, (r) => ({
            ...r,
            status: finishedStatus(error, stop),
            ...(error ? { error } : {}),
            ...(stop ? { stop } : {}),
          })),
        );
      },
    ).then(
      (off) => {
        if (on) end = off;
        else off();
      },
      () => {},
    );
    return () => {
      on = false;
      end?.();
      requests.clear();
    };
  }, [ai]);

  useLayoutEffect(() => {
    threadEnd.current?.scrollIntoView?.({ block: "end" });
  }, [turns]);

  const choose = (id: string) => {
    const next = toggleSelection(selected, id);
    setStored(next);
    storeSelection(next);
  };

  const send = useCallback(async () => {
    const prompt = input.trim();
    if (prompt === "" || selected.length === 0 || isStreaming(turnsRef.current)) return;
    const index = turnsRef.current.length;
    const replies: Record<string, Reply> = {};
    for (const id of selected) {
      const req = ai.newId();
      replies[id] = { req, text: "", status: "streaming", model: providers.find((p) => p.id === id)?.model ?? "" };
      pending.current.set(req, { turn: index, provider: id });
    }
    const turn: Turn = { prompt, attachments, replies };
    const all = [...turnsRef.current, turn];
    turnsRef.current = all;
    setTurns(all);
    setInput("");
    setAttachments([]);
    for (const id of selected) {
      const { req } = replies[id];
      void ai.chat(req, id, messagesFor(all, id), null).then((error) => {
        if (error === null) return;
        pending.current.delete(req);
        if (!live.current) return;
        setTurns((list) =>
          patchReply(list, { turn: index, provider: id }, req, (r) => ({ ...r, status: "error", error })),
        );
      });
    }
  }, [input, selected, attachments, providers, live, ai]);

  const stop = async () => {
    for (const id of [...pending.current.keys()]) {
      try {
        await ai.cancel(id);
      } catch (e) {
        fail(e);
      }
    }
  };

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
    void send();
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
          <button
            type="button"
            className="btn sm"
            disabled={streaming}
            onClick={() => {
              pending.current.clear();
              setTurns([]);
            }}
          >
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
          void send();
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
