import type { AiDelta, AiDone, AiProvider, ChatMessage, FileFilter } from "../../types";

export const MAX_PROVIDERS = 4;
export const MAX_DOC_CHARS = 400_000;
export const SELECTION_KEY = "vhb.ai.selected";
export const DOC_EXTENSIONS = ["txt", "md", "csv", "json", "log", "hwp", "hwpx", "docx", "xlsx", "pptx", "pdf"];

export interface Attachment {
  name: string;
  text: string;
}
export type ReplyStatus = "streaming" | "done" | "error" | "cancelled";
export interface Reply {
  req: string;
  text: string;
  status: ReplyStatus;
  model: string;
  error?: string;
  stop?: string;
}
export interface Turn {
  prompt: string;
  attachments: Attachment[];
  replies: Record<string, Reply>;
}

export function readSelection(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(SELECTION_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

export function storeSelection(ids: string[]): void {
  try {
    localStorage.setItem(SELECTION_KEY, JSON.stringify(ids));
  } catch {
    // The choice then lasts only while the page is open.
  }
}

// The stored choice, limited to providers that can answer now; with none
// left, the first that can.
export function effectiveSelection(stored: string[], providers: AiProvider[]): string[] {
  const ready = providers.filter((p) => p.ready);
  const kept = stored.filter((id) => ready.some((p) => p.id === id)).slice(0, MAX_PROVIDERS);
  if (kept.length === 0 && ready.length > 0) return [ready[0].id];
  return kept;
}

export function toggleSelection(selected: string[], id: string): string[] {
  if (selected.includes(id)) return selected.filter((x) => x !== id);
  if (selected.length >= MAX_PROVIDERS) return selected;
  return [...selected, id];
}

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

// Why a document cannot be attached, as a text key; null when it can.
export function attachmentProblem(text: string): "ai.noText" | "ai.tooLong" | null {
  if (text === "") return "ai.noText";
  if (text.length > MAX_DOC_CHARS) return "ai.tooLong";
  return null;
}

export const isStreaming = (turns: Turn[]): boolean =>
  turns.some((turn) => Object.values(turn.replies).some((r) => r.status === "streaming"));

// What an "ai-done" event makes of a reply.
export function finishedStatus(error: string | null, stop: string | null): ReplyStatus {
  if (error) return "error";
  if (stop === "cancelled") return "cancelled";
  return "done";
}

// What the assistant's parts ask of the node, handed down by whoever
// renders the page.
export interface AiCalls {
  configure(
    provider: string,
    settings: { key?: string | null; model?: string | null; base?: string | null },
  ): Promise<unknown>;
  models(provider: string): Promise<string[]>;
  // One provider's reply, streamed under `id`; the failure's words when the
  // node would not start it, else null.
  chat(id: string, provider: string, messages: ChatMessage[], system: string | null): Promise<string | null>;
  cancel(id: string): Promise<unknown>;
  // The replies' pieces and ends, until the returned end.
  listen(onDelta: (d: AiDelta) => void, onDone: (d: AiDone) => void): Promise<() => void>;
  pickDocuments(filters: FileFilter[]): Promise<string[]>;
  // A document's text; empty when it has none.
  documentText(path: string): Promise<string>;
  openWeb(id: string): Promise<unknown>;
  openInBrowser(url: string): Promise<unknown>;
  // A new request's id.
  newId(): string;
}
