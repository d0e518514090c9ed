import type { Capability, DeviceView, Grant } from "../../types";
import { CAPABILITIES } from "../../types";

// The small decisions of the device page, the quick-send dialog and the
// transfer dock, kept apart from the components so they read as rules.

export const BASIC_CAPS: readonly Capability[] = ["file_transfer", "clipboard", "url", "continue", "my_drop", "print"];
export const SENSITIVE_CAPS: readonly Capability[] = CAPABILITIES.filter((c) => !BASIC_CAPS.includes(c));

// A web address the other device may open: http or https, any case.
export const isWebAddress = (text: string): boolean => /^https?:\/\//i.test(text.trim());

// The page field: anything that is not a number of at least 1 means page 1.
export function pageNumber(entry: string): number {
  const n = Number(entry.trim());
  return entry.trim() !== "" && Number.isFinite(n) && n >= 1 ? Math.floor(n) : 1;
}

// An older trust file may lack a capability; the node refuses those, so
// the page shows them as blocked.
export const grantOf = (device: DeviceView, cap: Capability): Grant => device.grants[cap] ?? "deny";

// The last two folders above a file, as "me/Documents".
export function parentLabel(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.slice(0, -1).slice(-2).join("/");
}

// Paths added to a list, each kept once, in the order first seen.
export function mergePaths(list: readonly string[], added: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const p of [...list, ...added]) {
    if (seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}

// What a changed request brings that its predecessor did not: the root
// appends new paths to a pending request, so only the tail is new.
export function addedPaths(before: readonly string[], after: readonly string[]): string[] {
  const prefix = before.length <= after.length && before.every((p, i) => after[i] === p);
  return prefix ? after.slice(before.length) : [...after];
}

export const LAST_TARGET_KEY = "vhb.quickSend.last";

export function readLastTarget(): string | null {
  try {
    return localStorage.getItem(LAST_TARGET_KEY);
  } catch {
    return null;
  }
}

export function storeLastTarget(id: string): void {
  try {
    localStorage.setItem(LAST_TARGET_KEY, id);
  } catch {
    // Without storage the next dialog starts from the connected device.
  }
}

// Who the quick-send dialog picks first: a target handed by the caller, the
// last target, the first connected device, the first device.
export function initialTarget(candidates: readonly DeviceView[], wanted: (string | null | undefined)[]): string | null {
  for (const id of wanted) {
    if (id && candidates.some((d) => d.info.device_id === id)) return id;
  }
  const connected = candidates.find((d) => d.state === "CONNECTED");
  return (connected ?? candidates[0])?.info.device_id ?? null;
}
