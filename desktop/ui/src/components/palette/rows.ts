import { scoreAll, type Scorable } from "./match";

export type Group = "actions" | "devices" | "nav" | "settings";

export interface PaletteCommand extends Scorable {
  id: string;
  group: Group;
  icon?: string;
  run: () => void | Promise<unknown>;
}

export interface PaletteRow {
  command: PaletteCommand;
  score: number;
  hits: number[];
  // The section title shown above this row, if any.
  section: string | null;
  // The group name shown at the row's end (search results only).
  tag: string | null;
}

// The rows the palette shows: without a query the recent commands that
// still exist, then all others in order; with one the scored commands and
// then the searches that take the query along.
export function paletteRows(opts: {
  query: string;
  commands: readonly PaletteCommand[];
  dynamic: readonly PaletteCommand[];
  recent: readonly string[];
  recentTitle: string;
  resultsTitle: string;
}): { rows: PaletteRow[]; scored: number } {
  const q = opts.query.trim();
  if (q === "") {
    const byId = new Map(opts.commands.map((c) => [c.id, c]));
    const recent = opts.recent.map((id) => byId.get(id)).filter((c): c is PaletteCommand => c !== undefined);
    const taken = new Set(recent.map((c) => c.id));
    const rows: PaletteRow[] = [];
    let previous: string | null = null;
    const add = (command: PaletteCommand, group: string) => {
      rows.push({ command, score: 0, hits: [], section: group !== previous ? group : null, tag: null });
      previous = group;
    };
    recent.forEach((c) => add(c, opts.recentTitle));
    opts.commands.filter((c) => !taken.has(c.id)).forEach((c) => add(c, c.groupTitle));
    return { rows, scored: 0 };
  }
  const scored = scoreAll(q, opts.commands);
  const rows: PaletteRow[] = scored.map((entry, i) => ({
    ...entry,
    section: i === 0 ? opts.resultsTitle : null,
    tag: entry.command.groupTitle,
  }));
  for (const command of opts.dynamic) {
    const before = rows[rows.length - 1];
    const section = !before || before.command.groupTitle !== command.groupTitle ? command.groupTitle : null;
    rows.push({ command, score: -1, hits: [], section, tag: null });
  }
  return { rows, scored: scored.length };
}

// Moving the selection: every step wraps around the list.
export function stepSelection(selected: number, step: number, count: number): number {
  if (count <= 0) return 0;
  return (((selected + step) % count) + count) % count;
}

export const pageStep = (count: number) => Math.min(8, count - 1);
