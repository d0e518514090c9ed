// The stylesheet's text faces name fonts of every platform, and most of them
// are missing on any one system. WebKitGTK pays dearly for each missing face
// a page asks for: fontconfig substitutes another family, and WebKit then
// searches that family's aliases to tell whether the substitute may stand in
// (some milliseconds each), once for every size and weight in use. On the
// first page that is a few hundred lookups and most of the time to its first
// paint. So before the first render each list keeps only the faces this
// system draws, in the same order: every piece of text gets the face it got
// with the whole list, and each missing face is looked up once instead.
// Finding them costs about one lookup per face too, so a start uses what
// the last one found and looks again once the page is idle.

export const FACE_LISTS = ["--font-body", "--font-heading", "--font-code"] as const;

// The names of a CSS font-family value, each as written (quotes kept).
export function splitFaces(value: string): string[] {
  const names: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (const c of value) {
    if (quote) {
      if (c === quote) quote = null;
      current += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      current += c;
    } else if (c === ",") {
      names.push(current.trim());
      current = "";
    } else {
      current += c;
    }
  }
  names.push(current.trim());
  return names.filter((name) => name !== "");
}

// The list without the faces `drawn` says are missing; the last face, the
// generic fallback, always stays.
export function keepDrawnFaces(names: readonly string[], drawn: (name: string) => boolean): string[] {
  return names.filter((name, i) => i === names.length - 1 || drawn(name));
}

const SAMPLE = "mmmmmmmmmmlli WW@#0";

// Which of `names` the page draws: a face is there when text set in it,
// with either of two different fallbacks behind it, is not as wide as that
// fallback alone. One layout measures every face; none when the page lays
// nothing out (the two fallbacks measure the same).
export function drawnFaces(names: readonly string[], doc: Document = document): Set<string> | null {
  const box = doc.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.style.cssText = "position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap;font-size:40px";
  const probe = (family: string) => {
    const span = doc.createElement("span");
    span.style.fontFamily = family;
    span.textContent = SAMPLE;
    box.appendChild(span);
    return span;
  };
  const mono = probe("monospace");
  const serif = probe("serif");
  const probes = names.map((name) => [name, probe(`${name}, monospace`), probe(`${name}, serif`)] as const);
  doc.body.appendChild(box);
  try {
    const monoWidth = mono.getBoundingClientRect().width;
    const serifWidth = serif.getBoundingClientRect().width;
    if (monoWidth === serifWidth) return null;
    const drawn = new Set<string>();
    for (const [name, overMono, overSerif] of probes) {
      if (
        overMono.getBoundingClientRect().width !== monoWidth ||
        overSerif.getBoundingClientRect().width !== serifWidth
      ) {
        drawn.add(name);
      }
    }
    return drawn;
  } finally {
    box.remove();
  }
}

const KEY = "vhb.faces";

// What the last start found for these lists: the faces it drew.
function keptFaces(lists: string): Set<string> | null {
  try {
    const kept: unknown = JSON.parse(localStorage.getItem(KEY) ?? "null");
    if (typeof kept !== "object" || kept === null) return null;
    const { lists: keptLists, drawn } = kept as { lists?: unknown; drawn?: unknown };
    if (keptLists !== lists || !Array.isArray(drawn)) return null;
    return new Set(drawn.filter((name): name is string => typeof name === "string"));
  } catch {
    return null;
  }
}

function keepFaces(lists: string, drawn: Set<string>): void {
  try {
    localStorage.setItem(KEY, JSON.stringify({ lists, drawn: [...drawn] }));
  } catch {
    // No storage: the next start measures again.
  }
}

const sameFaces = (a: Set<string>, b: Set<string>) => a.size === b.size && [...a].every((name) => b.has(name));

const whenIdle = (work: () => void) => {
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(work, { timeout: 5000 });
  else setTimeout(work, 1000);
};

// Sets each face list of the root to the faces this system draws: those the
// last start found at once, then measured again when `later` runs its work
// (fonts come and go between starts); measured at once when nothing is
// kept. Lists stay as they are where nothing can be measured.
export function keepSystemFaces(doc: Document = document, later: (work: () => void) => void = whenIdle): void {
  const root = doc.documentElement;
  const style = getComputedStyle(root);
  const lists = FACE_LISTS.map((prop) => [prop, splitFaces(style.getPropertyValue(prop))] as const);
  const names = [...new Set(lists.flatMap(([, faces]) => faces.slice(0, -1)))];
  if (names.length === 0) return;
  const signature = lists.map(([, faces]) => faces.join(",")).join(";");
  const apply = (drawn: Set<string>) => {
    for (const [prop, faces] of lists) {
      if (faces.length > 0) root.style.setProperty(prop, keepDrawnFaces(faces, (name) => drawn.has(name)).join(", "));
    }
  };
  const measure = (shown: Set<string> | null) => {
    const drawn = drawnFaces(names, doc);
    if (!drawn) return;
    keepFaces(signature, drawn);
    if (!shown || !sameFaces(shown, drawn)) apply(drawn);
  };
  const kept = keptFaces(signature);
  if (!kept) {
    measure(null);
    return;
  }
  apply(kept);
  later(() => measure(kept));
}
