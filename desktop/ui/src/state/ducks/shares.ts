import type { StoreState } from "../kit";

// The shared links being served: how far each has gone, as the node reports.
export const selectShares = (s: StoreState) => s.feed.shares;
