import { createContext, createElement, useContext, useEffect, useSyncExternalStore, type ReactNode } from "react";
import { getClient, shellClient, updateClient } from "../client";
import { translator } from "../i18n/translate";
import { emptySlices } from "./events";
import type { Action, Deps, Dispatch, Listener, Reducer, StoreState, Thunk } from "./kit";
import * as drop from "./ducks/drop";
import * as ai from "./ducks/ai";
import * as clipboard from "./ducks/clipboard";
import * as edge from "./ducks/edge";
import * as feed from "./ducks/feed";
import * as history from "./ducks/history";
import * as files from "./ducks/files";
import * as nav from "./ducks/nav";
import * as pairing from "./ducks/pairing";
import * as node from "./ducks/node";
import * as prompts from "./ducks/prompts";
import * as settings from "./ducks/settings";
import * as search from "./ducks/search";
import * as snippets from "./ducks/snippets";
import * as toasts from "./ducks/toasts";
import * as updates from "./ducks/updates";

// The one store of the window: every duck's reducer over one state, thunks
// given the page's clients, and the node's events listened to once, for as
// long as the store runs.

const REDUCERS: Reducer[] = [
  feed.reducer,
  node.reducer,
  toasts.reducer,
  prompts.reducer,
  edge.reducer,
  nav.reducer,
  settings.reducer,
  drop.reducer,
  history.reducer,
  updates.reducer,
  files.reducer,
  ai.reducer,
  clipboard.reducer,
  search.reducer,
  snippets.reducer,
  pairing.reducer,
];

export const initialState = (over: Partial<StoreState> = {}): StoreState => ({
  node: node.earlyNodeState(),
  feed: emptySlices(),
  toasts: [],
  toastSeq: 0,
  pairing: null,
  consent: null,
  edge: null,
  files: files.initialFiles(),
  nav: nav.initialNav(),
  settings: settings.initialSettings(),
  drop: drop.initialDrop(),
  history: history.initialHistory(),
  updates: updates.initialUpdates(),
  ai: ai.initialAi(),
  clipboard: clipboard.initialClipboard(),
  search: search.initialSearch(),
  snippets: { list: null },
  offer: pairing.initialOffers(),
  ...over,
});

const reduce = (s: StoreState, a: Action) => REDUCERS.reduce((next, r) => r(next, a), s);

// The longest an action marked `frame` waits for the next frame (a hidden
// window draws none).
const FRAME_WAIT_MS = 100;

export interface AppStore {
  getState: () => StoreState;
  dispatch: Dispatch;
  subscribe: (listener: Listener) => () => void;
  deps: Deps;
  // Keeps `t()` the root's translator of the moment.
  setTranslator: (t: ReturnType<Deps["t"]>) => void;
  // Listens to the node (once, however often asked) until the returned end.
  start: () => () => void;
}

export function createAppStore(deps: Partial<Deps> = {}, state: Partial<StoreState> = {}): AppStore {
  let t = translator("en");
  const full: Deps = {
    node: getClient,
    shell: shellClient,
    update: updateClient,
    t: () => t,
    now: () => Date.now(),
    ...deps,
  };
  let current = initialState(state);
  const listeners = new Set<Listener>();
  const subscribe = (listener: Listener) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const apply = (actions: readonly Action[]) => {
    const next = actions.reduce(reduce, current);
    if (next === current) return;
    current = next;
    for (const listener of [...listeners]) listener();
  };

  // Progress reports arrive many times a second for each transfer, every
  // one a task of its own: each applied on its own would render the whole
  // window again for a change the screen shows at the next frame at the
  // earliest. They wait for that frame and are applied together, in order.
  const waiting: Action[] = [];
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = undefined;
    timer = undefined;
  };
  const flush = () => {
    cancel();
    if (waiting.length > 0) apply(waiting.splice(0));
  };
  const getState = () => current;

  const dispatch = ((what: Action | Thunk<unknown>) => {
    if (typeof what === "function") return what(dispatch, getState, full, subscribe);
    if (what.frame) {
      waiting.push(what);
      if (timer !== undefined) return;
      timer = setTimeout(flush, FRAME_WAIT_MS);
      if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flush);
      return;
    }
    flush();
    apply([what]);
  }) as Dispatch;

  let users = 0;
  let stop: (() => void) | null = null;
  const start = () => {
    users += 1;
    if (!stop) stop = dispatch(node.connectNode());
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      users -= 1;
      if (users > 0) return;
      stop?.();
      stop = null;
      cancel();
      waiting.length = 0;
    };
  };

  return {
    getState,
    dispatch,
    subscribe,
    deps: full,
    setTranslator: (next) => {
      t = next;
    },
    start,
  };
}

const StoreContext = createContext<AppStore | null>(null);

// Hands the store down and keeps it listening to the node while mounted
// (unless told not to: a test of one part may feed the store itself).
export function StoreProvider({
  store,
  connect = true,
  children,
}: {
  store: AppStore;
  connect?: boolean;
  children?: ReactNode;
}) {
  useEffect(() => (connect ? store.start() : undefined), [store, connect]);
  return createElement(StoreContext.Provider, { value: store }, children);
}

export function useStore(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("no store above this component");
  return store;
}

// A part of the state: the component renders again when it changes. The
// selector gives back the same value for the same state (derived values are
// kept by their ducks).
export function useSelector<V>(selector: (s: StoreState) => V): V {
  const store = useStore();
  return useSyncExternalStore(
    store.subscribe,
    () => selector(store.getState()),
    () => selector(store.getState()),
  );
}

export const useDispatch = (): Dispatch => useStore().dispatch;
