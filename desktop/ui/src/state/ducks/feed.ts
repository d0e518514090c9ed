import type { NodeEvent } from "../../types";
import { applyEvent, type EventSlices } from "../events";
import { updated, type Action, type StoreState, type Update } from "../kit";

// The slices the node's events fill (transfers, shares, activity, inbox,
// backups, the find alert), changed by events.ts's pure functions; the
// domain ducks read and set their own parts of it.

export interface Arrived {
  event: NodeEvent;
  // The node's clock (s) and the page's (ms) when it arrived.
  at: number;
  now: number;
}
interface EventAction extends Action {
  type: "feed/event";
  arrived: Arrived;
}
interface SetAction extends Action {
  type: "feed/set";
  key: keyof EventSlices;
  value: Update<unknown>;
}
interface ChangeAction extends Action {
  type: "feed/change";
  change: (feed: EventSlices) => EventSlices;
}

// A node event; progress reports wait for the next frame.
export const nodeEvent = (arrived: Arrived): EventAction => ({
  type: "feed/event",
  arrived,
  ...(arrived.event.event === "transfer_progress" ? { frame: true } : {}),
});

export const setFeed = <K extends keyof EventSlices>(key: K, value: Update<EventSlices[K]>): SetAction => ({
  type: "feed/set",
  key,
  value: value as Update<unknown>,
});

// A change made by one of events.ts's functions (a send asked for, settled).
export const changeFeed = (type: string, change: (feed: EventSlices) => EventSlices): Action =>
  ({ type: "feed/change", name: type, change }) as ChangeAction;

export function reducer(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case "feed/event": {
      const { event, at, now } = (a as EventAction).arrived;
      const feed = applyEvent(s.feed, event, at, now);
      return feed === s.feed ? s : { ...s, feed };
    }
    case "feed/set": {
      const { key, value } = a as SetAction;
      return { ...s, feed: { ...s.feed, [key]: updated(s.feed[key] as unknown, value) } };
    }
    case "feed/change":
      return { ...s, feed: (a as ChangeAction).change(s.feed) };
    default:
      return s;
  }
}
