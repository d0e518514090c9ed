import { getClient } from "../client";
import type { DeviceView, NodeState } from "../types";
import type { InboxEntry } from "../types";

// The phones' notifications: the inbox is the app's notifications slice,
// filled by the node's events; these answer, dismiss and allow.

// The devices the guide offers: phones and tablets, and anything running
// Android, unless blocked.
export const guidePhones = (state: NodeState): DeviceView[] =>
  state.devices.filter(
    (d) =>
      !d.blocked &&
      (d.info.platform === "android" || d.info.device_type === "phone" || d.info.device_type === "tablet"),
  );

export const canReply = (item: InboxEntry): boolean => item.n.can_reply && !!item.n.key;

export async function replyToNotification(item: InboxEntry, text: string): Promise<void> {
  await (await getClient()).replyNotification(item.from, item.n.key ?? "", text);
}

// Off the list at once; the phone is told when the notification has a key,
// and a failure to tell it changes nothing here.
export function dismissNotification(
  item: InboxEntry,
  setNotifications: (update: (list: InboxEntry[]) => InboxEntry[]) => void,
): void {
  setNotifications((list) => list.filter((x) => x.id !== item.id));
  const key = item.n.key;
  if (key)
    void getClient()
      .then((c) => c.dismissNotification(item.from, key))
      .catch(() => {});
}

// Lets the device send its notifications, then reads the node's state again.
export async function allowNotifications(device: string, refresh: () => Promise<unknown>): Promise<void> {
  await (await getClient()).setGrant(device, "notification", "allow");
  await refresh();
}
