// The palette's fuzzy matcher: a substring scores by where it starts, else
// the query's characters are taken in order, scoring word starts and runs.

export interface Match {
  score: number;
  hits: number[];
}

const SEPARATORS = new Set([" ", "\t", "\n", "\r", "\f", "\v", "-", "_", "/", ".", "·"]);
const isSeparator = (ch: string | undefined) => ch !== undefined && (SEPARATORS.has(ch) || /\s/.test(ch));

// Lower-cases one character at a time so that every position still points
// at the same character of the original text (some letters grow when
// lower-cased as a whole string).
function lowerChars(text: string): string[] {
  return Array.from(text, (ch) => {
    const lower = ch.toLowerCase();
    return Array.from(lower).length === 1 ? lower : ch;
  });
}

export function matchText(query: string, text: string): Match | null {
  const q = lowerChars(query.trim());
  if (q.length === 0) return { score: 0, hits: [] };
  const chars = lowerChars(text);
  const substring = indexOfRun(chars, q);
  if (substring >= 0) {
    const wordStart = substring === 0 || isSeparator(chars[substring - 1]);
    return {
      score: 1000 - substring + (wordStart ? 200 : 0) + 10 * q.length,
      hits: q.map((_, i) => substring + i),
    };
  }
  let qi = 0;
  let sum = 0;
  let last = -2;
  const hits: number[] = [];
  for (let i = 0; i < chars.length && qi < q.length; i++) {
    while (qi < q.length && q[qi] === " ") qi++;
    if (qi >= q.length) break;
    if (chars[i] !== q[qi]) continue;
    let gain = 10;
    if (i === 0 || isSeparator(chars[i - 1])) gain += 25;
    if (i === last + 1) gain += 15;
    sum += gain;
    hits.push(i);
    last = i;
    qi++;
  }
  while (qi < q.length && q[qi] === " ") qi++;
  if (qi < q.length) return null;
  return { score: sum - 0.1 * (chars.length - hits.length), hits };
}

function indexOfRun(chars: string[], q: string[]): number {
  outer: for (let p = 0; p + q.length <= chars.length; p++) {
    for (let j = 0; j < q.length; j++) if (chars[p + j] !== q[j]) continue outer;
    return p;
  }
  return -1;
}

export interface Scorable {
  title: string;
  subtitle?: string;
  groupTitle: string;
  keywords?: string;
}
export interface Scored<C> {
  command: C;
  score: number;
  hits: number[];
}

// A title match counts fully (and a little more); a match only in the
// subtitle, group or keywords counts half and highlights nothing.
export function scoreCommand<C extends Scorable>(query: string, command: C): Scored<C> | null {
  const title = matchText(query, command.title);
  if (title) return { command, score: title.score + 50, hits: title.hits };
  const rest = matchText(query, `${command.subtitle ?? ""} ${command.groupTitle} ${command.keywords ?? ""}`);
  if (rest) return { command, score: rest.score / 2, hits: [] };
  return null;
}

// Highest score first; Array.prototype.sort is stable, so ties keep the
// commands' order.
export function scoreAll<C extends Scorable>(query: string, commands: readonly C[]): Scored<C>[] {
  const scored: Scored<C>[] = [];
  for (const command of commands) {
    const entry = scoreCommand(query, command);
    if (entry) scored.push(entry);
  }
  return scored.sort((a, b) => b.score - a.score);
}
