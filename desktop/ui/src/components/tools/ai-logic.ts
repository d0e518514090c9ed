import type { AiProvider, FileFilter, Turn } from "../../types";

export const MAX_PROVIDERS = 4;
export const MAX_DOC_CHARS = 400_000;
export const SELECTION_KEY = "vhb.ai.selected";
export const DOC_EXTENSIONS = ["txt", "md", "csv", "json", "log", "hwp", "hwpx", "docx", "xlsx", "pptx", "pdf"];

export type { Attachment, Reply, ReplyStatus, Turn } from "../../types";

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

// Why a document cannot be attached, as a text key; null when it can.
export function attachmentProblem(text: string): "ai.noText" | "ai.tooLong" | null {
  if (text === "") return "ai.noText";
  if (text.length > MAX_DOC_CHARS) return "ai.tooLong";
  return null;
}

export const isStreaming = (turns: Turn[]): boolean =>
  turns.some((turn) => Object.values(turn.replies).some((r) => r.status === "streaming"));

// What the assistant's parts ask of the node, handed down by whoever
// renders the page.
export interface AiCalls {
  configure(
    provider: string,
    settings: { key?: string | null; model?: string | null; base?: string | null },
  ): Promise<unknown>;
  models(provider: string): Promise<string[]>;
  pickDocuments(filters: FileFilter[]): Promise<string[]>;
  // A document's text; empty when it has none.
  documentText(path: string): Promise<string>;
  openWeb(id: string): Promise<unknown>;
  openInBrowser(url: string): Promise<unknown>;
}
