import type { InboxEntry } from "../../types";
import type { Thunk } from "../kit";
import { markRead, setNotifications } from "./inbox";
import { refresh } from "./node";

// The phones' notifications: the inbox is the inbox duck's part of the
// feed, filled by the node's events; these answer, dismiss and allow.

// Whatever arrives while the page is open has been seen: marked read now
// and whenever the number of items changes, until the returned end.
export const watchSeen = (): Thunk<() => void> => (dispatch, getState, _deps, subscribe) => {
  let count = getState().feed.notifications.length;
  dispatch(markRead());
  return subscribe(() => {
    const now = getState().feed.notifications.length;
    if (now === count) return;
    count = now;
    dispatch(markRead());
  });
};

// Sends the reply, then marks the notification answered with it.
export const replyToNotification =
  (item: InboxEntry, text: string): Thunk<Promise<void>> =>
  async (dispatch, _get, deps) => {
    await (await deps.node()).replyNotification(item.from, item.n.key ?? "", text);
    dispatch(setNotifications((list) => list.map((x) => (x.id === item.id ? { ...x, replied: text } : x))));
  };

// Off the list at once; the phone is told when the notification has a key,
// and a failure to tell it changes nothing here.
export const dismissNotification =
  (item: InboxEntry): Thunk =>
  (dispatch, _get, deps) => {
    dispatch(setNotifications((list) => list.filter((x) => x.id !== item.id)));
    const key = item.n.key;
    if (key)
      void deps
        .node()
        .then((c) => c.dismissNotification(item.from, key))
        .catch(() => {});
  };

export const clearNotifications = (): Thunk => (dispatch) => dispatch(setNotifications([]));

// Lets the device send its notifications, then reads the node's state again.
export const allowNotifications =
  (device: string): Thunk<Promise<void>> =>
  async (dispatch, _get, deps) => {
    await (await deps.node()).setGrant(device, "notification", "allow");
    await dispatch(refresh());
  };
