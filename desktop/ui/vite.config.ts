import { writeFileSync } from "node:fs";
import { isAbsolute, relative } from "node:path";
import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";

// Writes which source modules each built script holds to VHB_UI_MODULES
// (beside the output, not in it), so that a test can read what a build
// carries: the window's ("--mode window") no preview client.
function moduleList(): Plugin {
  return {
    name: "vhb-module-list",
    apply: "build",
    generateBundle(_options, bundle) {
      const out = process.env.VHB_UI_MODULES;
      if (!out) return;
      const scripts: Record<string, string[]> = {};
      for (const [file, item] of Object.entries(bundle)) {
        if (item.type !== "chunk") continue;
        scripts[file] = item.moduleIds.map((id) => (isAbsolute(id) ? relative(import.meta.dirname, id) : id)).sort();
      }
      writeFileSync(out, JSON.stringify(scripts, null, 1) + "\n");
    },
  };
}

// The build lands wherever the caller says (the C++ build tree gives its own
// folder); the page has no inline script or style, so that the window's
// policy can forbid both. "vite build --mode window" is the window's page,
// without the preview's clients; a plain "vite build" is the preview.
// Tests see one time zone, ahead of UTC so that a local day differs from the
// UTC one; the worker threads take it over from here.
if (process.env.VITEST) process.env.TZ = "Asia/Seoul";

export default defineConfig({
  plugins: [react(), moduleList()],
  base: "/",
  build: {
    outDir: process.env.VHB_UI_OUT || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2000,
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    setupFiles: ["tests/setup.ts"],
    isolate: false,
    pool: "threads",
    maxWorkers: 2,
    // A loaded machine (CI on two cores runs the C++ tests beside these)
    // makes a page of a thousand records slow to render, not wrong.
    testTimeout: 30_000,
    include: ["tests/**/*.test.{ts,tsx}"],
  },
});
