import type { StoreState } from "../kit";

// What other devices did here, newest first, and what they are using now.
export const selectActivity = (s: StoreState) => s.feed.activity;
export const selectActive = (s: StoreState) => s.feed.active;
