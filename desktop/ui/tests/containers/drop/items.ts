import type { DropItem } from "../../../src/types";

export const PHONE = "PHONE-11111-22222-33333-44444-5";

// A note, a link and a file, left a while before they delete themselves.
export const items = (now: number): DropItem[] => [
  {
    id: "t",
    name: "Shopping list",
    content: { kind: "text", text: "milk, eggs" },
    from_device: null,
    created_at: now,
    expires_at: now + 5 * 3600,
  },
  {
    id: "u",
    name: "example.com",
    content: { kind: "url", url: "https://example.com/a" },
    from_device: PHONE,
    created_at: now,
    expires_at: now + 30 * 3600,
  },
  {
    id: "f",
    name: "x.sh",
    content: { kind: "file", path: "/home/me/Ra Ruda/x.sh", size: 2_411_520 },
    from_device: PHONE,
    created_at: now,
    expires_at: now + 100,
  },
];
