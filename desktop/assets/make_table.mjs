// Turns the built UI folder into a C++ source: every file Brotli-compressed
// (quality 11) as string literals of at most 60,000 bytes each (compilers
// need not take longer ones), with its unpacked size and SHA-256.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync, renameSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const PIECE = 60000;

function* files(dir) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

function literal(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; i += 40) {
    out += '\n    "';
    for (const b of bytes.subarray(i, i + 40)) out += `\\x${b.toString(16).padStart(2, "0")}`;
    out += '"';
  }
  return out || '""';
}

export function writeTable(dist, outFile) {
  const paths = [...files(dist)].map((p) => "/" + relative(dist, p).split(sep).join("/")).sort();
  let body = "";
  const entries = [];
  paths.forEach((path, i) => {
    const raw = readFileSync(join(dist, path.slice(1)));
    const packed = brotliCompressSync(raw, { params: {
      [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length } });
    const pieces = [];
    for (let at = 0; at < packed.length || at === 0; at += PIECE) {
      const name = `k${i}_${pieces.length}`;
      body += `constexpr char ${name}[] =${literal(packed.subarray(at, at + PIECE))};\n`;
      pieces.push(name);
      if (packed.length === 0) break;
    }
    body += `constexpr std::string_view k${i}[] = {${pieces.map((n) => `{${n}, sizeof ${n} - 1}`).join(", ")}};\n`;
    const sha = createHash("sha256").update(raw).digest("base64");
    entries.push(`  {"${path}", k${i}, ${pieces.length}, ${raw.length}, "${sha}"},`);
  });
  const text = `// Generated from the built web UI by desktop/assets/make_table.mjs; do not edit.
#include "assets/embedded_assets.hpp"

namespace vhb::assets {

namespace {

${body}
constexpr EmbeddedFile kFiles[] = {
${entries.join("\n")}
};

}  // namespace

std::span<const EmbeddedFile> embedded_files() { return kFiles; }

}  // namespace vhb::assets
`;
  const tmp = `${outFile}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, outFile);
}

if (import.meta.url === `file://${process.argv[1]}`) writeTable(process.argv[2], process.argv[3]);
