import { errorText, newUuid, type Client, type Unsubscribe } from "../../client";
import type { AiCatalog, AiDelta, AiDone, ChatMessage, FileFilter } from "../../types";
import type { Action, Dispatch, StoreState, Thunk } from "../kit";
import { fail } from "./toasts";

// The AI assistant: the providers and web services the node offers (none
// until the first answer), a provider's settings and models, a chat's
// streamed replies, the documents attached to a prompt, and the pages it
// opens. The conversation itself is the page's own.

interface CatalogAction extends Action {
  type: "ai/catalog";
  catalog: AiCatalog;
}

export function reducer(s: StoreState, a: Action): StoreState {
  return a.type === "ai/catalog" ? { ...s, ai: { catalog: (a as CatalogAction).catalog } } : s;
}

export const selectAiCatalog = (s: StoreState) => s.ai.catalog;

export const loadAiCatalog = (): Thunk<Promise<void>> => async (dispatch, _get, deps) => {
  try {
    dispatch({ type: "ai/catalog", catalog: await (await deps.node()).aiCatalog() } as CatalogAction);
  } catch (e) {
    dispatch(fail(e));
  }
};

type Settings = { key?: string | null; model?: string | null; base?: string | null };

const call =
  <R>(work: (client: Client) => Promise<R>): Thunk<Promise<R>> =>
  async (_dispatch, _get, deps) =>
    work(await deps.node());

// The assistant's calls, bound to a store's dispatch, as its page takes them.
export function aiCalls(dispatch: Dispatch) {
  return {
    configure: (provider: string, settings: Settings) => dispatch(call((c) => c.aiConfigure(provider, settings))),
    models: (provider: string): Promise<string[]> => dispatch(call((c) => c.aiModels(provider))),
    // One provider's reply to the messages, streamed as delta and done
    // events under `id`; the failure's words when the node would not start it.
    chat: (id: string, provider: string, messages: ChatMessage[], system: string | null): Promise<string | null> =>
      dispatch(call((c) => c.aiChat(id, provider, messages, system))).then(
        () => null,
        (e: unknown) => errorText(e),
      ),
    cancel: (id: string): Promise<boolean> => dispatch(call((c) => c.aiCancel(id))),
    // The replies' pieces and ends, until the returned end.
    listen: (onDelta: (d: AiDelta) => void, onDone: (d: AiDone) => void): Promise<Unsubscribe> =>
      dispatch(
        call(async (c) => {
          const offDelta = await c.onAiDelta(onDelta);
          try {
            const offDone = await c.onAiDone(onDone);
            return () => {
              offDelta();
              offDone();
            };
          } catch (e) {
            offDelta();
            throw e;
          }
        }),
      ),
    pickDocuments: (filters: FileFilter[]): Promise<string[]> => dispatch(call((c) => c.pickFiles(filters))),
    // A document's text as its preview reads it; empty when it has none.
    documentText: (path: string): Promise<string> =>
      dispatch(call(async (c) => (await c.documentPreview(path)).text ?? "")),
    openWeb: (id: string) => dispatch(call((c) => c.aiOpenWeb(id))),
    openInBrowser: (url: string) => dispatch(call((c) => c.aiOpenBrowser(url))),
    newId: newUuid,
  };
}
