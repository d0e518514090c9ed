import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build lands wherever the caller says (the C++ build tree gives its own
// folder); the page has no inline script or style, so that the window's
// policy can forbid both.
// Tests see one time zone, ahead of UTC so that a local day differs from the
// UTC one; the worker threads take it over from here.
if (process.env.VITEST) process.env.TZ = "Asia/Seoul";

export default defineConfig({
  plugins: [react()],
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
