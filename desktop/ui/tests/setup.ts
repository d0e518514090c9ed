import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { provideClients, resetClientsForTests } from "../src/client";
import { previewClients } from "../src/preview/preview";
import { resetDemoForTests } from "../src/preview/demo";
import { resetDictsForTests } from "../src/i18n/translate";

// The containers the root loads after its first page, loaded here: a load
// a test file started and did not see end would otherwise fail in the next
// file of the worker (the file it began in has gone), and stay failed.
import.meta.glob("../src/containers/*.tsx", { eager: true });

// Outside the shell, as in a browser: the preview's clients.
provideClients(previewClients);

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
