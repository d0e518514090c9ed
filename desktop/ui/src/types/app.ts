import type { PhoneNotification } from "./node";

// The records the app keeps of what the node reported, and its routes: what
// pages and cards are handed as props.

export interface TransferRow {
  id: string;
  peer: string;
  direction: "send" | "receive";
  file: string;
  done: number;
  total: number;
  bps: number;
  resumed: number;
  status: "active" | "done" | "failed";
  files: number;
  error?: string;
  // The transfer's first item as the sender handed it over: its name in
  // the dock (`file` is the one moving now).
  first?: string;
  // The id this window gave a send it asked for; the node stops it by that
  // id before the transfer has one of its own.
  caller?: string;
  // Asked for by this window and not started by the node: no bytes, no
  // total, no percentage yet. Stays set on a send that failed so.
  pending?: boolean;
  // The page's clock (ms) when `done` last changed: a row that has stood
  // still for a while is waiting for its device.
  movedAt?: number;
  // What this window handed over, for sending again.
  paths?: string[];
  // The page's clock (ms) when the row ended (done or failed): ended rows
  // leave the dock after a while.
  endedAt?: number;
  // For a received transfer: the names files were saved under where they
  // differ from the names they came with.
  savedAs?: string[];
}
export interface ShareState {
  sent: number;
  total: number;
  status: "sending" | "done" | "ended";
  error: string | null;
}
export type ActivityKind =
  | "url"
  | "clip"
  | "drop"
  | "continue"
  | "paired"
  | "recv"
  | "notify"
  | "served"
  | "cert"
  | "backup"
  | "find"
  | "sync"
  | "syncIn"
  | "snippets"
  | "locked"
  | "lockedBy"
  | "searched"
  | "refused";
export interface ActivityEntry {
  at: number;
  kind: ActivityKind;
  vars: Record<string, string | number>;
  paths?: string[];
  folder?: string;
}
export interface ActiveUse {
  cap: "remote_input" | "camera";
  from: string;
}
export interface InboxEntry {
  id: number;
  from: string;
  n: PhoneNotification;
  at: number;
  replied?: string;
}
export interface FindAlert {
  from: string;
  ring: boolean;
  locate: boolean;
  message: string | null;
  at: number;
}
export interface BackupSeen {
  saved: number;
  skipped: number;
  bytes: number;
  folder: string;
  at: number;
}

// The pages of the window and the place in one.
export type Page =
  | "welcome"
  | "device"
  | "search"
  | "snippets"
  | "notifications"
  | "ai"
  | "links"
  | "sync"
  | "edge"
  | "drop"
  | "activity"
  | "history"
  | "settings";
export type SettingsTab = "general" | "files" | "security" | "about";
export interface Route {
  page: Page;
  id?: string;
  tab?: SettingsTab;
  q?: string;
}
