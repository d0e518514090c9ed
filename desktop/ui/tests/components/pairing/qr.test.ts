// @vitest-environment node
import { describe, expect, it } from "vitest";
import { encodeQr, qrDataUrl, qrSvg, type EcLevel, type QrCode } from "../../../src/components/pairing/qr";

// Node's own modules, typed only as far as this file uses them (the UI's
// type set has no Node types).
interface Node {
  spawnSync(cmd: string, args: string[], opts?: { encoding: "utf8" }): { status: number | null; stdout: string };
  mkdtempSync(prefix: string): string;
  rmSync(path: string, opts: { recursive: boolean; force: boolean }): void;
  writeFileSync(path: string, data: Uint8Array): void;
  tmpdir(): string;
}
const load = (name: string) => import(/* @vite-ignore */ `node:${name}`);
const node: Node = Object.assign({}, ...(await Promise.all(["child_process", "fs", "os"].map(load))));
const hasZbar = node.spawnSync("zbarimg", ["--version"]).status === 0;

// A grey map of the code (4 pixels a module, 4 modules of quiet zone) that
// an independent reader decodes.
function pgm(code: QrCode): Uint8Array {
  const scale = 4;
  const side = (code.size + 8) * scale;
  const pixels = new Uint8Array(side * side).fill(255);
  code.modules.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (!dark) return;
      for (let dy = 0; dy < scale; dy++) {
        pixels.fill(
          0,
          ((y + 4) * scale + dy) * side + (x + 4) * scale,
          ((y + 4) * scale + dy) * side + (x + 5) * scale,
        );
      }
    }),
  );
  const head = new TextEncoder().encode(`P5\n${side} ${side}\n255\n`);
  const out = new Uint8Array(head.length + pixels.length);
  out.set(head);
  out.set(pixels, head.length);
  return out;
}

function decode(code: QrCode): string {
  const dir = node.mkdtempSync(`${node.tmpdir()}/qr-`);
  try {
    const file = `${dir}/code.pgm`;
    node.writeFileSync(file, pgm(code));
    const run = node.spawnSync("zbarimg", ["--quiet", "--raw", "-Sbinary", file], { encoding: "utf8" });
    return run.stdout.replace(/\n$/, "");
  } finally {
    node.rmSync(dir, { recursive: true, force: true });
  }
}

const link = (n: number) => `vhb://pair?d=${"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkw".repeat(40).slice(0, n)}`;

describe("QR encoder", () => {
  const cases: [string, EcLevel, number][] = [
    ["x".repeat(14), "M", 1],
    ["x".repeat(15), "M", 2],
    ["x".repeat(60), "Q", 5],
    ["x".repeat(61), "Q", 6],
    ["x".repeat(213), "M", 10],
    ["x".repeat(214), "M", 11],
    [link(120), "M", 8],
    [link(700), "M", 22],
    [link(900), "L", 21],
    [link(250), "H", 17],
    ["x".repeat(2953), "L", 40],
    ["Ra Ruda · 라루다 · ラルダ", "M", 3],
  ];
  it.each(cases.map(([text, ec, version]) => ({ text, ec, version, bytes: new TextEncoder().encode(text).length })))(
    "$bytes bytes at level $ec take version $version and read back",
    ({ text, ec, version }) => {
      const code = encodeQr(text, ec);
      expect(code.version).toBe(version);
      expect(code.size).toBe(version * 4 + 17);
      if (hasZbar) expect(decode(code)).toBe(text);
    },
    30_000,
  );

  it("draws black modules on white as an image address, never the text as markup", () => {
    const code = encodeQr("vhb://pair?d=<script>", "M");
    const svg = qrSvg(code);
    expect(svg).not.toContain("script");
    expect(svg).toContain('shape-rendering="crispEdges"');
    expect(qrDataUrl("vhb://pair?d=x").startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
  });

  it("a smallest version is kept when the text would fit a smaller one", () => {
    const code = encodeQr("https://apps.vhb.invalid/store/apps/details?id=com.marrowfieldlabs.vantler", "M", 5);
    expect(code.size).toBe(37);
    if (hasZbar)
      expect(decode(code)).toBe("https://apps.vhb.invalid/store/apps/details?id=com.marrowfieldlabs.vantler");
  });

  it("refuses a text too long for any version", () => {
    expect(() => encodeQr("x".repeat(2954), "L")).toThrow(RangeError);
  });
});
