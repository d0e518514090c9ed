import type { NodeState, SendRequest } from "../types";
import type { MessageKey } from "../i18n/translate";
import type { Page, Route } from "../types";
import type { IconName } from "../ui/icons";

// The pages the sidebar and the command palette go to, each named once:
// its icon, its label, where the sidebar lists it (the tools or the footer)
// and, when the palette offers it, its label there and the words it is
// found by. The order is the sidebar's within each place and the palette's.
// Which container renders a page is app/pages.tsx's table.
export interface PageEntry {
  page: Page;
  icon: IconName;
  label: MessageKey;
  place: "tools" | "footer";
  palette?: { label?: MessageKey; keywords: string };
}

export const PAGES: readonly PageEntry[] = [
  {
    page: "history",
    icon: "clock",
    label: "nav.history",
    place: "footer",
    palette: { label: "hist.title", keywords: "transfers" },
  },
  { page: "ai", icon: "sparkle", label: "nav.ai", place: "tools", palette: { keywords: "assistant chat" } },
  { page: "search", icon: "search", label: "nav.search", place: "tools", palette: { keywords: "find files" } },
  { page: "notifications", icon: "bell", label: "nav.notifications", place: "tools", palette: { keywords: "phone" } },
  { page: "snippets", icon: "note", label: "nav.snippets", place: "tools", palette: { keywords: "text templates" } },
  { page: "links", icon: "link", label: "nav.links", place: "tools", palette: { keywords: "share link" } },
  { page: "sync", icon: "sync", label: "nav.sync", place: "tools", palette: { keywords: "folder backup" } },
  { page: "edge", icon: "edge", label: "nav.edge", place: "tools", palette: { keywords: "mouse keyboard screen" } },
  { page: "drop", icon: "drop", label: "nav.myDrop", place: "tools", palette: { keywords: "inbox" } },
  { page: "activity", icon: "activity", label: "nav.activity", place: "footer", palette: { keywords: "log events" } },
  { page: "settings", icon: "settings", label: "nav.settings", place: "footer" },
];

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

// Where the key labels and the connection dots are decided: the kit, so
// that components reach them too.
export { isApple, stateDot, type DotKind } from "../ui/status";
