import type { InboxEntry } from "../../types";
import type { StoreState, Update } from "../kit";
import { setFeed } from "./feed";

// The phones' notifications as they arrive, and how many are unread.
export const selectNotifications = (s: StoreState): InboxEntry[] => s.feed.notifications;
export const selectUnread = (s: StoreState): number => s.feed.unread;
export const setNotifications = (value: Update<InboxEntry[]>) => setFeed("notifications", value);
export const markRead = () => setFeed("unread", 0);
