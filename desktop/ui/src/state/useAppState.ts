import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { errorText, getClient, newUuid, shellClient, type Unsubscribe } from "../client";
import type { ConsentRequest, EdgeStatus, NodeEvent, NodeState, PairingRequest } from "../types";
import type { Toast } from "../ui/bits";
import { sayFailure, type About } from "../ui/failure";
import { cleanRemote, isolate } from "../ui/bidi";
import { runtimeKey, type TFunc } from "../i18n/translate";
import { pairingToldByDialog } from "./pairing";
import {
  addPendingSend,
  applyEvent,
  emptySlices,
  eventEffects,
  ERROR_TOAST_MS,
  pendingSend,
  settleSend,
  TOAST_MS,
  type EventSlices,
} from "./events";
import type { TransferRow } from "../types";

type Update<V> = V | ((previous: V) => V);
interface Arrived {
  event: NodeEvent;
  at: number;
  now: number;
}
type Action =
  | ({ type: "event" } & Arrived)
  | { type: "events"; events: Arrived[] }
  | { type: "send"; caller: string; peer: string; paths: string[]; now: number }
  | { type: "sent"; caller: string; error: string | null; now: number }
  | { type: "set"; key: keyof EventSlices; value: Update<unknown> };

function reducer(s: EventSlices, a: Action): EventSlices {
  if (a.type === "event") return applyEvent(s, a.event, a.at, a.now);
  if (a.type === "events") return a.events.reduce((next, e) => applyEvent(next, e.event, e.at, e.now), s);
  if (a.type === "send") return addPendingSend(s, pendingSend(a.caller, a.peer, a.paths, a.now));
  if (a.type === "sent") return settleSend(s, a.caller, a.error, a.now);
  const value = typeof a.value === "function" ? (a.value as (v: unknown) => unknown)(s[a.key]) : a.value;
  return { ...s, [a.key]: value };
}

const nowSecs = () => Math.floor(Date.now() / 1000);

// A device's name in a state: its display name, else the head of its id.
function nameIn(state: NodeState | null, deviceId: string): string {
  if (!deviceId) return "";
  const device = state?.devices.find((d) => d.info.device_id === deviceId);
  return device ? device.display_name : deviceId.split("-")[0];
}

// The longest a progress report waits for the next frame (a hidden window
// draws none).
const PROGRESS_WAIT_MS = 100;

// Progress reports arrive many times a second for each transfer, every one
// a task of its own: each applied on its own would render the whole window
// again for a change the screen shows at the next frame at the earliest.
// They wait for that frame and are applied together, in order; any other
// action takes those waiting first, so that nothing is seen out of order.
function useFramedDispatch(dispatch: (a: Action) => void) {
  const waiting = useRef<Arrived[]>([]);
  const timers = useRef<{ frame?: number; timer?: ReturnType<typeof setTimeout> }>({});
  const cancel = useCallback(() => {
    const t = timers.current;
    if (t.frame !== undefined) cancelAnimationFrame(t.frame);
    clearTimeout(t.timer);
    timers.current = {};
  }, []);
  const flush = useCallback(() => {
    cancel();
    if (waiting.current.length > 0) dispatch({ type: "events", events: waiting.current.splice(0) });
  }, [cancel, dispatch]);
  const later = useCallback(
    (e: Arrived) => {
      waiting.current.push(e);
      const t = timers.current;
      if (t.timer !== undefined) return;
      t.timer = setTimeout(flush, PROGRESS_WAIT_MS);
      if (typeof requestAnimationFrame === "function") t.frame = requestAnimationFrame(flush);
    },
    [flush],
  );
  const now = useCallback(
    (a: Action) => {
      flush();
      dispatch(a);
    },
    [dispatch, flush],
  );
  useEffect(() => cancel, [cancel]);
  return { now, later };
}

// The start-up read of the state, asked for before the first render
// (readStateEarly) so that its answer can meet that render instead of
// waiting for the loading skeleton to be painted first. The holder's
// start-up takes it over in place of a read of its own.
let earlyRead: Promise<NodeState> | null = null;
let earlyState: NodeState | null = null;

export function readStateEarly(): void {
  if (earlyRead) return;
  const read = getClient().then((client) => client.getState());
  earlyRead = read;
  read.then(
    (s) => {
      if (earlyRead === read) earlyState = s;
    },
    () => {},
  );
}

function takeEarlyRead(): Promise<NodeState> | null {
  const read = earlyRead;
  earlyRead = null;
  earlyState = null;
  return read;
}

// Everything the window shows across pages, fed by the back end's events.
// Created once by the app root; views get slices and setters from it.
export function useAppState(t: TFunc) {
  const [state, setState] = useState<NodeState | null>(() => earlyState);
  const [slices, dispatchNow] = useReducer(reducer, undefined, emptySlices);
  const { now: dispatch, later: dispatchLater } = useFramedDispatch(dispatchNow);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [pairing, setPairing] = useState<PairingRequest | null>(null);
  const [consent, setConsent] = useState<ConsentRequest | null>(null);
  const [edge, setEdge] = useState<EdgeStatus | null>(null);
  const tRef = useRef(t);
  tRef.current = t;
  const stateRef = useRef(state);
  stateRef.current = state;
  const toastSeq = useRef(0);

  const toast = useCallback((text: string, error = false, detail: string | null = null, tag?: string) => {
    const id = ++toastSeq.current;
    setToasts((list) => [...list, { id, text, error, detail, ...(tag === undefined ? {} : { tag }) }]);
    setTimeout(() => setToasts((list) => list.filter((x) => x.id !== id)), error ? ERROR_TOAST_MS : TOAST_MS);
  }, []);
  // A failure no view shows in place: said in words, as an error toast.
  const fail = useCallback(
    (failure: unknown, about?: About) => {
      const said = sayFailure(tRef.current, failure, about);
      toast(said.text, true, said.detail);
    },
    [toast],
  );

  const refresh = useCallback(async () => {
    const client = await getClient();
    setState(await client.getState());
  }, []);

  useEffect(() => {
    let live = true;
    const subscriptions: Unsubscribe[] = [];
    const keep = (u: Unsubscribe) => (live ? subscriptions.push(u) : u());
    const failed = (e: unknown) => {
      if (live) fail(e);
    };
    void (async () => {
      try {
        const early = takeEarlyRead();
        const client = await getClient();
        if (!live) return;
        const first = early
          ? early.then((s) => {
              if (live) setState(s);
            })
          : refresh();
        first.catch((e) => console.warn("first state read failed", e));
        keep(
          await client.onEvent((event) => {
            if (!live || !event || typeof event !== "object") return;
            if (event.event === "transfer_progress") {
              dispatchLater({ event, at: nowSecs(), now: Date.now() });
              return;
            }
            dispatch({ type: "event", event, at: nowSecs(), now: Date.now() });
            const effects = eventEffects(event);
            if (effects.failure !== undefined && !(event.event === "pairing_failed" && pairingToldByDialog())) {
              fail(effects.failure.text, effects.failure.about);
            }
            if (effects.toast) {
              const { key, vars, error, device, detail } = effects.toast;
              const t = tRef.current;
              const filled = { ...vars };
              if (typeof filled.feature === "string") filled.feature = t(runtimeKey(`cap.${filled.feature}`));
              if (device !== undefined) filled.device = isolate(nameIn(stateRef.current, device));
              toast(t(key, filled), error, detail === undefined ? null : cleanRemote(detail));
            }
            if (effects.refresh) refresh().catch(failed);
          }),
        );
        keep(await client.onPairingRequest((p) => setPairing(p)));
        keep(await client.onPairingResolved((r) => setPairing((p) => (p && p.id === r.id ? null : p))));
        keep(await client.onBackendChanged(() => void refresh().catch(failed)));
        keep(await client.onConsentRequest((c) => setConsent(c)));
        keep(await client.onConsentResolved((r) => setConsent((c) => (c && c.id === r.id ? null : c))));
        keep(
          await client.onEdgeState((status) => {
            setEdge(status);
            if (status.error && !status.active) toast(tRef.current("edge.ended"), true, status.error);
          }),
        );
        client.edgeStatus().then(
          (status) => live && setEdge(status),
          () => {},
        );
      } catch (e) {
        failed(e);
      }
    })();
    return () => {
      live = false;
      subscriptions.splice(0).forEach((u) => u());
    };
  }, [refresh, toast, fail]);

  // Files sent from any view: a dock row from the moment they are asked
  // for, which the node's first report of the transfer takes over, or
  // which fails with the back end's text. The row is where a failure is
  // told, so the call answers only whether the send ended well.
  // `onStarted` gets the row once the node has started the transfer and
  // while it runs (a transfer already done needs no word that it goes).
  const started = useRef(new Map<string, (row: TransferRow) => void>());
  const sendFiles = useCallback(
    async (device: string, paths: string[], onStarted?: (row: TransferRow) => void): Promise<boolean> => {
      const caller = newUuid();
      if (onStarted) started.current.set(caller, onStarted);
      dispatch({ type: "send", caller, peer: device, paths, now: Date.now() });
      try {
        await (await getClient()).sendFiles(device, paths, caller);
        dispatch({ type: "sent", caller, error: null, now: Date.now() });
        return true;
      } catch (e) {
        dispatch({ type: "sent", caller, error: errorText(e), now: Date.now() });
        return false;
      }
    },
    [dispatch],
  );
  useEffect(() => {
    for (const [caller, onStarted] of started.current) {
      const row = slices.transfers.find((r) => r.caller === caller);
      if (row && row.pending && row.status === "active") continue;
      started.current.delete(caller);
      if (row && !row.pending && row.status === "active") onStarted(row);
    }
  }, [slices.transfers]);

  // A failed send, sent again as History sends it again: the same files to
  // the same device (the node takes up what arrived before). The files are
  // the row's when this window asked for them, else the history's record of
  // that transfer. The failed row gives way to the new one.
  const retry = useCallback(
    async (row: TransferRow): Promise<boolean> => {
      let paths = row.paths ?? [];
      if (paths.length === 0 && row.id) {
        const records = await (await shellClient()).history().catch(() => []);
        const record = records.find((r) => r.transfer_id === row.id && r.direction === "send");
        paths = record ? record.files.map((f) => f.path).filter((p) => p !== "") : [];
      }
      if (paths.length === 0) {
        fail("nothing from this transfer was saved, so it cannot be sent again");
        return false;
      }
      dispatch({ type: "set", key: "transfers", value: (rows: TransferRow[]) => rows.filter((r) => r !== row) });
      return sendFiles(row.peer, paths);
    },
    [dispatch, fail, sendFiles],
  );

  // No word that files go stays up once their transfer has failed.
  const shownToasts = useMemo(() => {
    if (!toasts.some((x) => x.tag)) return toasts;
    const failed = new Set(
      slices.transfers.filter((r) => r.status === "failed").flatMap((r) => [r.id, r.caller ?? ""]),
    );
    return toasts.filter((x) => !x.tag || !failed.has(x.tag));
  }, [toasts, slices.transfers]);

  const set = useCallback(
    <K extends keyof EventSlices>(key: K) =>
      (value: Update<EventSlices[K]>) =>
        dispatch({ type: "set", key, value: value as Update<unknown> }),
    [dispatch],
  );

  const nameOf = useCallback((deviceId: string) => nameIn(state, deviceId), [state]);

  const setters = useMemo(
    () => ({
      setTransfers: set("transfers"),
      setPaired: set("paired"),
      setNotifications: set("notifications"),
      setFindAlert: set("findAlert"),
      setBackupProgress: set("backupProgress"),
      markRead: () => dispatch({ type: "set", key: "unread", value: 0 }),
    }),
    [dispatch, set],
  );

  return {
    state,
    refresh,
    toast,
    fail,
    toasts: shownToasts,
    sendFiles,
    retry,
    pairing,
    setPairing,
    consent,
    setConsent,
    edge,
    setEdge,
    nameOf,
    transfers: slices.transfers,
    shares: slices.shares,
    activity: slices.activity,
    active: slices.active,
    paired: slices.paired,
    notifications: slices.notifications,
    unread: slices.unread,
    findAlert: slices.findAlert,
    backups: slices.backups,
    backupProgress: slices.backupProgress,
    ...setters,
  };
}

export type AppState = ReturnType<typeof useAppState>;
