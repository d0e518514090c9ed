// @vitest-environment node
// Text from a peer or a provider reaches the page only as text: neither the
// window's page nor the share-link page uses an API that turns a string into
// markup. The sources are read as syntax trees, so a comment or a sentence
// that names one does not count, and a property reached by its name in
// brackets does.
import { parseSync } from "vite";
import { describe, expect, it } from "vitest";

// Every source of both pages, by its path from this folder.
const SOURCES = {
  ...import.meta.glob("../../src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true }),
  ...import.meta.glob("../../../../site/share/src/**/*.ts", { query: "?raw", import: "default", eager: true }),
} as Record<string, string>;

// Names that parse a string as HTML into a document.
const MARKUP_APIS = new Set([
  "innerHTML",
  "outerHTML",
  "insertAdjacentHTML",
  "dangerouslySetInnerHTML",
  "DOMParser",
  "createContextualFragment",
  "setHTMLUnsafe",
  "parseHTMLUnsafe",
]);
// document.write and writeln, on any object named as a document.
const DOCUMENT_WRITES = new Set(["write", "writeln"]);

type Node = { type: string; start: number; [field: string]: unknown };

const isNode = (value: unknown): value is Node =>
  typeof value === "object" && value !== null && typeof (value as Node).type === "string";

function* nodes(value: unknown): Generator<Node> {
  if (Array.isArray(value)) {
    for (const item of value) yield* nodes(item);
  } else if (isNode(value)) {
    yield value;
    for (const [key, field] of Object.entries(value)) {
      if (key !== "type" && typeof field === "object") yield* nodes(field);
    }
  }
}

const nameOf = (node: unknown): string | null => {
  if (!isNode(node)) return null;
  if (node.type === "Identifier" || node.type === "JSXIdentifier" || node.type === "PrivateIdentifier") {
    return node.name as string;
  }
  if (node.type === "Literal" && typeof node.value === "string") return node.value;
  if (node.type === "MemberExpression") return nameOf(node.property);
  return null;
};

// "file:line name" for each use in one source text.
function markupApiUses(file: string, source: string): string[] {
  const parsed = parseSync(file, source);
  if (parsed.errors.length > 0) return [`${file}: does not parse: ${parsed.errors[0].message}`];
  const line = (offset: number) => source.slice(0, offset).split("\n").length;
  const found: string[] = [];
  for (const node of nodes(parsed.program)) {
    const name = nameOf(node);
    if (name !== null && MARKUP_APIS.has(name) && node.type !== "MemberExpression") {
      found.push(`${file}:${line(node.start)} ${name}`);
    }
    if (
      node.type === "MemberExpression" &&
      DOCUMENT_WRITES.has(nameOf(node.property) ?? "") &&
      /document$/i.test(nameOf(node.object) ?? "")
    ) {
      found.push(`${file}:${line(node.start)} document.${nameOf(node.property)}`);
    }
  }
  return found;
}

const usesIn = (files: Record<string, string>) =>
  Object.entries(files).flatMap(([file, source]) => markupApiUses(file, source));

describe("HTML-inserting APIs", () => {
  it("are used nowhere in the window's page or the share-link page", () => {
    const files = Object.keys(SOURCES);
    expect(files.length).toBeGreaterThan(50);
    expect(files).toContain("../../../../site/share/src/main.ts");
    expect(usesIn(SOURCES)).toEqual([]);
  });

  it("are caught when one is planted among them, and only then", () => {
    const planted = [
      "export function View({ text, el }: { text: string; el: HTMLElement }) {",
      "  el.innerHTML = text;",
      "  el.parentElement!.outerHTML = text;",
      '  el.insertAdjacentHTML("beforeend", text);',
      '  (el as unknown as Record<string, string>)["innerHTML"] = text;',
      "  document.write(text);",
      "  el.ownerDocument.writeln(text);",
      '  document.body.append(...new DOMParser().parseFromString(text, "text/html").body.childNodes);',
      "  el.append(document.createRange().createContextualFragment(text));",
      "  return <div dangerouslySetInnerHTML={{ __html: text }} />;",
      "}",
    ].join("\n");
    const clean = [
      "// Never innerHTML, outerHTML, insertAdjacentHTML or document.write here.",
      "/* nor DOMParser */",
      'export const note = "text goes in as innerHTML never does";',
      "export function show(el: HTMLElement, text: string, log: { write(t: string): void }) {",
      "  el.textContent = text;",
      "  log.write(text);",
      "}",
    ].join("\n");
    expect(usesIn({ ...SOURCES, "planted.tsx": planted, "clean.ts": clean })).toEqual([
      "planted.tsx:2 innerHTML",
      "planted.tsx:3 outerHTML",
      "planted.tsx:4 insertAdjacentHTML",
      "planted.tsx:5 innerHTML",
      "planted.tsx:6 document.write",
      "planted.tsx:7 document.writeln",
      "planted.tsx:8 DOMParser",
      "planted.tsx:9 createContextualFragment",
      "planted.tsx:10 dangerouslySetInnerHTML",
    ]);
  });
});
