import type { Client, ShellBridge } from "./api";
import { createShellClient } from "./shell";

export type { Client, ShellBridge, Unsubscribe, Handler } from "./api";
export type * from "./types";

declare global {
  interface Window {
    vhbShell?: ShellBridge;
  }
}

// Decided once, when the script loads: inside the shell the window carries
// its bridge object.
export const inShell: boolean = typeof window !== "undefined" && typeof window.vhbShell === "object" && window.vhbShell !== null;

export function shellBridge(): ShellBridge {
  if (!window.vhbShell) throw new Error("not inside the desktop shell");
  return window.vhbShell;
}

let clientPromise: Promise<Client> | null = null;

// The one client of the page: the shell's inside the shell, else the demo.
// The shell's comes with the main script, so that the first state is asked
// for without waiting on a module load; the demo's is loaded only outside.
// The preview's clients come only with the preview build (a browser, the
// tests): the window's ("vite build --mode window") has the mode as a
// constant here and leaves them out, as at each preview import below.
export function getClient(): Promise<Client> {
  if (!clientPromise) {
    clientPromise = import.meta.env.MODE === "window" || inShell
      ? Promise.resolve().then(() => createShellClient(shellBridge()))
      : import("./demo").then((m) => m.demoClient());
  }
  return clientPromise;
}

// For tests: forget the cached client, or put one in its place.
export function resetClientForTests(client?: Client): void {
  clientPromise = client ? Promise.resolve(client) : null;
}

// How every view shows a failure: text as it is, an error by its message,
// anything else as its JSON text.
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

export { newUuid } from "./uuid";
