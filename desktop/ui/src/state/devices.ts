import { nodeCall } from "./call";

// The paired devices: what each may use here, its name, blocking it and
// forgetting it. Their list and connection states are the node's state, read
// again on its events.
export const devices = {
  setGrant: nodeCall("setGrant"),
  rename: nodeCall("rename"),
  setBlocked: nodeCall("setBlocked"),
  revoke: nodeCall("revoke"),
};
