import type { ShellBridge } from "./api";

declare global {
  interface Window {
    vhbShell?: ShellBridge;
  }
}

// Decided once, when the script loads: inside the shell the window carries
// its bridge object.
export const inShell: boolean =
  typeof window !== "undefined" && typeof window.vhbShell === "object" && window.vhbShell !== null;

export function shellBridge(): ShellBridge {
  if (!window.vhbShell) throw new Error("not inside the desktop shell");
  return window.vhbShell;
}
