// The platform's own key names, and a device's connection state as the dot
// beside its name shows it.

export const isApple = (): boolean => /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? "");

export type DotKind = "on" | "busy" | "blocked" | "";
export function stateDot(state: string): DotKind {
  if (state === "CONNECTED") return "on";
  if (state === "BLOCKED") return "blocked";
  if (state === "CONNECTING" || state === "AUTHENTICATING" || state === "RECONNECTING") return "busy";
  return "";
}
