// The last five commands run, newest first, kept across restarts.
export const RECENT_KEY = "vhb.palette.recent";
export const RECENT_MAX = 5;

export function readRecent(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(RECENT_KEY) ?? "[]");
    return Array.isArray(parsed)
      ? parsed.filter((id): id is string => typeof id === "string").slice(0, RECENT_MAX)
      : [];
  } catch {
    return [];
  }
}

export function withRecent(list: readonly string[], id: string): string[] {
  return [id, ...list.filter((x) => x !== id)].slice(0, RECENT_MAX);
}

export function rememberRun(id: string): void {
  const next = withRecent(readRecent(), id);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage only costs the recent list.
  }
}
