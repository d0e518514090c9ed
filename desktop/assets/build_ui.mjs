// Builds the web UI once for every build tree, twice over: the window's page
// ("--mode window", without the preview's clients) and the preview (the
// page in a browser, with them, which the page tests serve). The output is
// kept under a digest of everything the build reads (sources,
// configuration, lock file, this script), so a second tree, or a build whose
// UI inputs did not change, copies it instead of running the bundler again.
// Then writes an asset table of each, and beside each folder the list of
// source modules in each of its scripts (<dist>.modules.json).
//
//   node build_ui.mjs <root> <cache dir> <out dist dir> <out table .cpp>
//                     <out preview dist dir> <out preview table .cpp>
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, utimesSync } from "node:fs";
import { join, relative } from "node:path";
import { writeTable } from "./make_table.mjs";

const [root, cacheDir, outDist, outTable, outPreviewDist, outPreviewTable] = process.argv.slice(2);
const ui = join(root, "desktop/ui");

function* files(dir) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

const inputs = [
  ...files(join(ui, "src")), ...files(join(ui, "public")),
  ...["index.html", "vite.config.ts", "package.json", "tsconfig.json"].map((f) => join(ui, f)),
  join(root, "package-lock.json"), join(root, "desktop/assets/build_ui.mjs"),
];
const digest = createHash("sha256");
for (const path of inputs) {
  digest.update(relative(root, path)).update("\0").update(readFileSync(path)).update("\0");
}
const key = digest.digest("hex").slice(0, 24);
const cached = join(cacheDir, key);

if (!existsSync(cached)) {
  const building = `${cached}.${process.pid}`;
  rmSync(building, { recursive: true, force: true });
  const vite = join(root, "node_modules/vite/bin/vite.js");
  mkdirSync(building, { recursive: true });
  for (const [name, mode] of [["window", ["--mode", "window"]], ["preview", []]]) {
    const run = spawnSync(process.execPath, [vite, "build", ...mode, "--logLevel", "warn"], {
      cwd: ui, stdio: "inherit",
      env: { ...process.env, VHB_UI_OUT: join(building, name), VHB_UI_MODULES: join(building, `${name}.modules.json`) },
    });
    if (run.status !== 0) process.exit(run.status ?? 1);
  }
  mkdirSync(cacheDir, { recursive: true });
  try {
    renameSync(building, cached);
  } catch (e) {
    // Another tree built the same inputs meanwhile: theirs serves.
    rmSync(building, { recursive: true, force: true });
    if (!existsSync(cached)) throw e;
  }
}
utimesSync(cached, new Date(), new Date());
// Keep the few latest builds (a tree may go back to one), not every one.
const kept = readdirSync(cacheDir).filter((n) => /^[0-9a-f]{24}$/.test(n))
  .map((n) => ({ n, at: statSync(join(cacheDir, n)).mtimeMs })).sort((a, b) => b.at - a.at);
for (const old of kept.slice(4)) {
  if (old.n !== key) rmSync(join(cacheDir, old.n), { recursive: true, force: true });
}

for (const [name, dist, table] of [["window", outDist, outTable], ["preview", outPreviewDist, outPreviewTable]]) {
  rmSync(dist, { recursive: true, force: true });
  cpSync(join(cached, name), dist, { recursive: true });
  cpSync(join(cached, `${name}.modules.json`), `${dist}.modules.json`);
  writeTable(dist, table);
}
