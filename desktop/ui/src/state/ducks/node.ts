import type { Unsubscribe } from "../../client";
import { runtimeKey } from "../../i18n/translate";
import type { NodeState } from "../../types";
import { cleanRemote, isolate } from "../../ui/bidi";
import { eventEffects } from "../events";
import type { Action, Deps, StoreState, Thunk } from "../kit";
import { pairingToldByDialog } from "./pairing";
import { setEdge } from "./edge";
import { nodeEvent } from "./feed";
import { consentResolved, pairingResolved, setConsent, setPairing } from "./prompts";
import { fail, toast } from "./toasts";

// The node's state (this PC, the paired devices and their connections),
// read at the start and again whenever an event says it changed.

interface SetAction extends Action {
  type: "node/set";
  state: NodeState;
}

export const setNode = (state: NodeState): Action => ({ type: "node/set", state }) as SetAction;

export function reducer(s: StoreState, a: Action): StoreState {
  return a.type === "node/set" ? { ...s, node: (a as SetAction).state } : s;
}

export const selectNode = (s: StoreState) => s.node;

// A device's name in a state: its display name, else the head of its id.
export function nameIn(state: NodeState | null, deviceId: string): string {
  if (!deviceId) return "";
  const device = state?.devices.find((d) => d.info.device_id === deviceId);
  return device ? device.display_name : deviceId.split("-")[0];
}

export const refresh = (): Thunk<Promise<void>> => async (dispatch, _getState, deps) => {
  const client = await deps.node();
  dispatch(setNode(await client.getState()));
};

// The start-up read of the state, asked for before the first render
// (readStateEarly) so that its answer can meet that render instead of
// waiting for the loading skeleton to be painted first. The store's
// start-up takes it over in place of a read of its own.
let earlyRead: Promise<NodeState> | null = null;
let earlyState: NodeState | null = null;

export function readStateEarly(node: Deps["node"]): void {
  if (earlyRead) return;
  const read = node().then((client) => client.getState());
  earlyRead = read;
  read.then(
    (s) => {
      if (earlyRead === read) earlyState = s;
    },
    () => {},
  );
}

// The state read early, when it is there already (the store starts with it).
export const earlyNodeState = (): NodeState | null => earlyState;

function takeEarlyRead(): Promise<NodeState> | null {
  const read = earlyRead;
  earlyRead = null;
  earlyState = null;
  return read;
}

const nowSecs = (now: number) => Math.floor(now / 1000);

// Listens to the node for as long as the store runs: its events, the prompts
// it raises and resolves, a changed back end, screen crossing. Gives back
// the end of all that.
export const connectNode = (): Thunk<() => void> => (dispatch, getState, deps) => {
  let live = true;
  const subscriptions: Unsubscribe[] = [];
  const keep = (u: Unsubscribe) => (live ? subscriptions.push(u) : u());
  const failed = (e: unknown) => {
    if (live) dispatch(fail(e));
  };
  const again = () => dispatch(refresh()).catch(failed);
  void (async () => {
    try {
      const early = takeEarlyRead();
      const client = await deps.node();
      if (!live) return;
      const first = early
        ? early.then((s) => {
            if (live) dispatch(setNode(s));
          })
        : dispatch(refresh());
      first.catch((e) => console.warn("first state read failed", e));
      keep(
        await client.onEvent((event) => {
          if (!live || !event || typeof event !== "object") return;
          const now = deps.now();
          dispatch(nodeEvent({ event, at: nowSecs(now), now }));
          if (event.event === "transfer_progress") return;
          const effects = eventEffects(event);
          if (effects.failure !== undefined && !(event.event === "pairing_failed" && pairingToldByDialog())) {
            dispatch(fail(effects.failure.text, effects.failure.about));
          }
          if (effects.toast) {
            const { key, vars, error, device, detail } = effects.toast;
            const t = deps.t();
            const filled = { ...vars };
            if (typeof filled.feature === "string") filled.feature = t(runtimeKey(`cap.${filled.feature}`));
            if (device !== undefined) filled.device = isolate(nameIn(getState().node, device));
            dispatch(toast(t(key, filled), error, detail === undefined ? null : cleanRemote(detail)));
          }
          if (effects.refresh) void again();
        }),
      );
      keep(await client.onPairingRequest((p) => dispatch(setPairing(p))));
      keep(await client.onPairingResolved((r) => dispatch(pairingResolved(r.id))));
      keep(await client.onBackendChanged(() => void again()));
      keep(await client.onConsentRequest((c) => dispatch(setConsent(c))));
      keep(await client.onConsentResolved((r) => dispatch(consentResolved(r.id))));
      keep(
        await client.onEdgeState((status) => {
          dispatch(setEdge(status));
          if (status.error && !status.active) dispatch(toast(deps.t()("edge.ended"), true, status.error));
        }),
      );
      client.edgeStatus().then(
        (status) => live && dispatch(setEdge(status)),
        () => {},
      );
    } catch (e) {
      failed(e);
    }
  })();
  return () => {
    live = false;
    for (const u of subscriptions.splice(0)) u();
  };
};
