import { resetClientsForTests, type Client } from "../../src/client";
import { createDemo } from "../../src/preview/demo";
import type { DeviceView } from "../../src/types";

// The file cards' tests: a computer or a phone, and the demo client.
export const dev = (type: "laptop" | "phone" = "laptop", state = "CONNECTED"): DeviceView =>
  ({
    info: {
      device_id: type === "phone" ? "PHONE-1" : "LAPTO-1",
      device_type: type,
      platform: type === "phone" ? "android" : "windows",
      device_name: "x",
    },
    display_name: type === "phone" ? "Galaxy" : "Work laptop",
    fingerprint: "f",
    state,
    transport: "tcp",
    blocked: false,
    paired_at: 1,
    last_seen: 1,
    grants: {},
  }) as DeviceView;

// The demo client with some operations of the test's own.
export function useClient(overrides: Partial<Client> = {}): Client {
  const client = { ...createDemo(false).client, ...overrides };
  resetClientsForTests({ node: client });
  return client;
}
