import type { NodeState, SendRequest } from "../types";
import type { Route } from "../types";

export const FIRST_ROUTE: Route = { page: "welcome" };

// The route the state allows: welcome moves to the first device once there
// is one, and a device page whose device has gone falls back to welcome.
export function fixRoute(route: Route, state: NodeState | null): Route {
  if (!state) return route;
  if (route.page === "welcome" && state.devices.length > 0) {
    return { page: "device", id: state.devices[0].info.device_id };
  }
  if (route.page === "device" && !state.devices.some((d) => d.info.device_id === route.id)) return FIRST_ROUTE;
  return route;
}

// A send request arriving while one waits: file paths add up; a clipboard
// request on either side replaces.
export function mergeSendRequest(pending: SendRequest | null, incoming: SendRequest): SendRequest {
  if (pending && !pending.clipboard && !incoming.clipboard) {
    return { paths: [...pending.paths, ...incoming.paths], clipboard: false };
  }
  return incoming;
}

// Ctrl (or Command) with K, or with Shift and P; never with Alt.
export function isPaletteShortcut(
  e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "key">,
): boolean {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  const key = e.key.toLowerCase();
  return (key === "k" && !e.shiftKey) || (key === "p" && e.shiftKey);
}

export const isApple = (): boolean => /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? "");

export type DotKind = "on" | "busy" | "blocked" | "";
export function stateDot(state: string): DotKind {
  if (state === "CONNECTED") return "on";
  if (state === "BLOCKED") return "blocked";
  if (state === "CONNECTING" || state === "AUTHENTICATING" || state === "RECONNECTING") return "busy";
  return "";
}
