import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { resetClientsForTests } from "../src/client";
import { resetDemoForTests } from "../src/client/demo";
import { resetDictsForTests } from "../src/i18n/translate";

// The files share one environment: each test leaves the page, storage,
// timers and the cached clients and dictionaries as it found them.
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  if (typeof document !== "undefined") {
    localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
    document.documentElement.lang = "ko";
  }
  resetClientsForTests();
  resetDemoForTests();
  resetDictsForTests();
});
