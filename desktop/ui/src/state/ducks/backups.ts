import type { FindAlert } from "../../types";
import type { StoreState, Update } from "../kit";
import { setFeed } from "./feed";

// The backups devices made here (the last of each, and one running), and
// a device's request to be found.
export const selectBackups = (s: StoreState) => s.feed.backups;
export const selectBackupProgress = (s: StoreState) => s.feed.backupProgress;
export const selectFindAlert = (s: StoreState) => s.feed.findAlert;
export const setBackupProgress = (value: Update<Record<string, { done: number; total: number }>>) =>
  setFeed("backupProgress", value);
export const setFindAlert = (value: Update<FindAlert | null>) => setFeed("findAlert", value);
