import { getClient } from "../client";
import type { EdgeStatus } from "../types";

// Stopping screen crossing from the pill other pages show while it runs
// (its page's calls are thunks: ducks/edge-calls.ts).
export async function stopEdge(): Promise<EdgeStatus> {
  return (await getClient()).edgeStop();
}
