import { errorText, newUuid, type Client, type Unsubscribe } from "../../client";
import type { AiProvider, Attachment, ChatMessage, FileFilter, Reply, ReplyStatus, Turn } from "../../types";
import type { Action, AiSlice, Dispatch, StoreState, Thunk } from "../kit";
import { fail } from "./toasts";

// The AI assistant: the providers and web services the node offers (none
// until the first answer), the conversation on its page (every chosen
// provider's reply streamed in under its request's id), a provider's
// settings and models, the documents attached to a question, and the pages
// it opens.

const FENCE = "```";

export function turnText(turn: Pick<Turn, "prompt" | "attachments">): string {
  if (turn.attachments.length === 0) return turn.prompt;
  const docs = turn.attachments.map((a) => `[${a.name}]\n${FENCE}\n${a.text}\n${FENCE}`);
  return [turn.prompt, ...docs].join("\n\n");
}

// One provider's own history: the questions it answered in full with its
// answers, then the new question.
export function messagesFor(turns: Turn[], provider: string): ChatMessage[] {
  const messages: ChatMessage[] = [];
  turns.forEach((turn, i) => {
    const question: ChatMessage = { role: "user", content: turnText(turn) };
    if (i === turns.length - 1) {
      messages.push(question);
      return;
    }
    const reply = turn.replies[provider];
    if (reply && reply.status === "done" && reply.text !== "") {
      messages.push(question, { role: "assistant", content: reply.text });
    }
  });
  return messages;
}

// What an "ai-done" event makes of a reply.
export function finishedStatus(error: string | null, stop: string | null): ReplyStatus {
  if (error) return "error";
  if (stop === "cancelled") return "cancelled";
  return "done";
}

export const initialAi = (): AiSlice => ({ catalog: null, turns: [], pending: {} });

interface CatalogAction extends Action {
  type: "ai/catalog";
  catalog: AiSlice["catalog"];
}
interface AskedAction extends Action {
  type: "ai/asked";
  turn: Turn;
}
interface DeltaAction extends Action {
  type: "ai/delta";
  id: string;
  text: string;
}
interface EndedAction extends Action {
  type: "ai/ended";
  id: string;
  change: Partial<Reply>;
}

// The conversation is forgotten, replies on their way included.
export const aiReset = (): Action => ({ type: "ai/reset" });

// The reply a request's id stands for changed, where it is still awaited;
// `ended` lets it go.
function patch(ai: AiSlice, id: string, change: (r: Reply) => Reply, ended: boolean): AiSlice {
  const at = ai.pending[id];
  const turn = at && ai.turns[at.turn];
  const reply = turn?.replies[at.provider];
  if (!reply || reply.req !== id) return ai;
  const turns = [...ai.turns];
  turns[at.turn] = { ...turn, replies: { ...turn.replies, [at.provider]: change(reply) } };
  if (!ended) return { ...ai, turns };
  const { [id]: _gone, ...pending } = ai.pending;
  return { ...ai, turns, pending };
}

export function reducer(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case "ai/catalog":
      return { ...s, ai: { ...s.ai, catalog: (a as CatalogAction).catalog } };
    case "ai/reset":
      return { ...s, ai: { ...s.ai, turns: [], pending: {} } };
    case "ai/asked": {
      const { turn } = a as AskedAction;
      const index = s.ai.turns.length;
      const pending = { ...s.ai.pending };
      for (const [provider, reply] of Object.entries(turn.replies)) pending[reply.req] = { turn: index, provider };
      return { ...s, ai: { ...s.ai, turns: [...s.ai.turns, turn], pending } };
    }
    case "ai/delta": {
      const { id, text } = a as DeltaAction;
      const ai = patch(s.ai, id, (r) => ({ ...r, text: r.text + text }), false);
      return ai === s.ai ? s : { ...s, ai };
    }
    case "ai/ended": {
      const { id, change } = a as EndedAction;
      const ai = patch(s.ai, id, (r) => ({ ...r, ...change }), true);
      return ai === s.ai ? s : { ...s, ai };
    }
    default:
      return s;
  }
}

export const selectAiCatalog = (s: StoreState) => s.ai.catalog;
export const selectAiTurns = (s: StoreState) => s.ai.turns;

export const loadAiCatalog = (): Thunk<Promise<void>> => async (dispatch, _get, deps) => {
  try {
    dispatch({ type: "ai/catalog", catalog: await (await deps.node()).aiCatalog() } as CatalogAction);
  } catch (e) {
    dispatch(fail(e));
  }
};

// The replies' pieces and ends, applied until the returned end.
export const watchAi = (): Thunk<() => void> => (dispatch, _get, deps) => {
  const subscriptions: Unsubscribe[] = [];
  let on = true;
  const keep = (u: Unsubscribe) => (on ? subscriptions.push(u) : u());
  void (async () => {
    const client = await deps.node();
    keep(await client.onAiDelta(({ id, text }) => dispatch({ type: "ai/delta", id, text } as DeltaAction)));
    keep(
      await client.onAiDone(({ id, error, stop }) =>
        dispatch({
          type: "ai/ended",
          id,
          change: { status: finishedStatus(error, stop), ...(error ? { error } : {}), ...(stop ? { stop } : {}) },
        } as EndedAction),
      ),
    );
  })().catch(() => {});
  return () => {
    on = false;
    for (const u of subscriptions.splice(0)) u();
  };
};

// The question (with its documents) to every chosen provider, each asked
// with its own history; a provider the node would not ask shows why.
export const askAi =
  (prompt: string, attachments: Attachment[], chosen: string[], providers: AiProvider[]): Thunk<Promise<void>> =>
  async (dispatch, getState, deps) => {
    const replies: Record<string, Reply> = {};
    for (const id of chosen) {
      replies[id] = {
        req: newUuid(),
        text: "",
        status: "streaming",
        model: providers.find((p) => p.id === id)?.model ?? "",
      };
    }
    dispatch({ type: "ai/asked", turn: { prompt, attachments, replies } } as AskedAction);
    const all = getState().ai.turns;
    const client = await deps.node();
    for (const id of chosen) {
      const { req } = replies[id];
      client
        .aiChat(req, id, messagesFor(all, id), null)
        .catch((e: unknown) =>
          dispatch({ type: "ai/ended", id: req, change: { status: "error", error: errorText(e) } } as EndedAction),
        );
    }
  };

// Every reply still on its way asked to stop; a failure to ask is said.
export const stopAi = (): Thunk<Promise<void>> => async (dispatch, getState, deps) => {
  for (const id of Object.keys(getState().ai.pending)) {
    try {
      await (await deps.node()).aiCancel(id);
    } catch (e) {
      dispatch(fail(e));
    }
  }
};

const call =
  <R>(work: (client: Client) => Promise<R>): Thunk<Promise<R>> =>
  async (_dispatch, _get, deps) =>
    work(await deps.node());

// The assistant's other calls, bound to a store's dispatch, as its page takes them.
export function aiCalls(dispatch: Dispatch) {
  return {
    configure: (provider: string, settings: { key?: string | null; model?: string | null; base?: string | null }) =>
      dispatch(call((c) => c.aiConfigure(provider, settings))),
    models: (provider: string): Promise<string[]> => dispatch(call((c) => c.aiModels(provider))),
    pickDocuments: (filters: FileFilter[]): Promise<string[]> => dispatch(call((c) => c.pickFiles(filters))),
    // A document's text as its preview reads it; empty when it has none.
    documentText: (path: string): Promise<string> =>
      dispatch(call(async (c) => (await c.documentPreview(path)).text ?? "")),
    openWeb: (id: string) => dispatch(call((c) => c.aiOpenWeb(id))),
    openInBrowser: (url: string) => dispatch(call((c) => c.aiOpenBrowser(url))),
  };
}
