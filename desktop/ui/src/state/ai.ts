import { getClient, type Handler, type Unsubscribe } from "../client";
import type { AiCatalog, AiDelta, AiDone, ChatMessage, FileFilter } from "../types";

// The AI assistant's calls to the node: the providers and web services, a
// provider's settings and models, a chat's streamed replies, the documents
// attached to a prompt, and the pages it opens.
export const ai = {
  catalog: async (): Promise<AiCatalog> => (await getClient()).aiCatalog(),
  configure: async (provider: string, settings: { key?: string | null; model?: string | null; base?: string | null }) =>
    (await getClient()).aiConfigure(provider, settings),
  models: async (provider: string): Promise<string[]> => (await getClient()).aiModels(provider),
  // One provider's reply to the messages, streamed as delta and done events under `id`.
  chat: async (id: string, provider: string, messages: ChatMessage[], system: string | null) =>
    (await getClient()).aiChat(id, provider, messages, system),
  cancel: async (id: string): Promise<boolean> => (await getClient()).aiCancel(id),
  onDelta: async (handler: Handler<AiDelta>): Promise<Unsubscribe> => (await getClient()).onAiDelta(handler),
  onDone: async (handler: Handler<AiDone>): Promise<Unsubscribe> => (await getClient()).onAiDone(handler),
  pickDocuments: async (filters: FileFilter[]): Promise<string[]> => (await getClient()).pickFiles(filters),
  // A document's text as its preview reads it; empty when it has none.
  documentText: async (path: string): Promise<string> => (await (await getClient()).documentPreview(path)).text ?? "",
  openWeb: async (id: string) => (await getClient()).aiOpenWeb(id),
  openInBrowser: async (url: string) => (await getClient()).aiOpenBrowser(url),
};
