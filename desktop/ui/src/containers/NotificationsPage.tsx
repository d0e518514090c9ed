import { useEffect } from "react";
import { NotificationsPage } from "../components/tools";
import { selectNotifications } from "../state/ducks/inbox";
import { selectNode } from "../state/ducks/node";
import {
  allowNotifications,
  clearNotifications,
  dismissNotification,
  replyToNotification,
  watchSeen,
} from "../state/ducks/notifications";
import { useDispatch, useSelector } from "../state/store";
import type { InboxEntry } from "../types";
import { useToastFn } from "./toast";

// The phones' notifications.
export function NotificationsPageContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode)!;
  const items = useSelector(selectNotifications);
  const toast = useToastFn();

  useEffect(() => dispatch(watchSeen()), [dispatch]);

  return (
    <NotificationsPage
      state={state}
      items={items}
      toast={toast}
      onReply={(item: InboxEntry, text: string) => dispatch(replyToNotification(item, text))}
      onDismiss={(item: InboxEntry) => dispatch(dismissNotification(item))}
      onClear={() => dispatch(clearNotifications())}
      onAllow={(device: string) => dispatch(allowNotifications(device))}
    />
  );
}
