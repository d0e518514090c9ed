import { useCallback, useMemo } from "react";
import { selectActive, selectActivity } from "../../src/state/ducks/activity";
import {
  selectBackupProgress,
  selectBackups,
  selectFindAlert,
  setBackupProgress,
  setFindAlert,
} from "../../src/state/ducks/backups";
import { selectEdge, setEdge } from "../../src/state/ducks/edge";
import { markRead, selectNotifications, selectUnread, setNotifications } from "../../src/state/ducks/inbox";
import { nameIn, refresh, selectNode } from "../../src/state/ducks/node";
import {
  selectConsent,
  selectPaired,
  selectPairing,
  setConsent,
  setPaired,
  setPairing,
} from "../../src/state/ducks/prompts";
import { selectShares } from "../../src/state/ducks/shares";
import { fail, selectToasts, toast } from "../../src/state/ducks/toasts";
import { retry, selectTransfers, sendFiles, setTransfers } from "../../src/state/ducks/transfers";
import type { Update } from "../../src/state/kit";
import { useDispatch, useSelector } from "../../src/state/store";
import type { AppState } from "./fake-context";

// The window's state as one object, read from the store, for tests that
// watch what the node's events make of it.

export function useAppView(): AppState {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const toasts = useSelector(selectToasts);
  const pairing = useSelector(selectPairing);
  const consent = useSelector(selectConsent);
  const edge = useSelector(selectEdge);
  const transfers = useSelector(selectTransfers);
  const shares = useSelector(selectShares);
  const activity = useSelector(selectActivity);
  const active = useSelector(selectActive);
  const paired = useSelector(selectPaired);
  const notifications = useSelector(selectNotifications);
  const unread = useSelector(selectUnread);
  const findAlert = useSelector(selectFindAlert);
  const backups = useSelector(selectBackups);
  const backupProgress = useSelector(selectBackupProgress);
  const bound = useMemo(
    () => ({
      refresh: () => dispatch(refresh()),
      toast: (text: string, error = false, detail: string | null = null, tag?: string) =>
        dispatch(toast(text, error, detail, tag)),
      fail: (failure: unknown, about?: Parameters<AppState["fail"]>[1]) => dispatch(fail(failure, about)),
      sendFiles: (device: string, paths: string[], onStarted?: Parameters<AppState["sendFiles"]>[2]) =>
        dispatch(sendFiles(device, paths, onStarted)),
      retry: (row: Parameters<AppState["retry"]>[0]) => dispatch(retry(row)),
      setPairing: (v: Parameters<AppState["setPairing"]>[0]) => dispatch(setPairing(v)),
      setConsent: (v: Parameters<AppState["setConsent"]>[0]) => dispatch(setConsent(v)),
      setEdge: (v: Parameters<AppState["setEdge"]>[0]) => dispatch(setEdge(v)),
      setTransfers: (v: Parameters<AppState["setTransfers"]>[0]) => dispatch(setTransfers(v)),
      setPaired: (v: Update<string | null>) => dispatch(setPaired(v)),
      setNotifications: (v: Parameters<AppState["setNotifications"]>[0]) => dispatch(setNotifications(v)),
      setFindAlert: (v: Parameters<AppState["setFindAlert"]>[0]) => dispatch(setFindAlert(v)),
      setBackupProgress: (v: Parameters<AppState["setBackupProgress"]>[0]) => dispatch(setBackupProgress(v)),
      markRead: () => dispatch(markRead()),
    }),
    [dispatch],
  );
  const nameOf = useCallback((deviceId: string) => nameIn(state, deviceId), [state]);
  return useMemo(
    () => ({
      state,
      ...bound,
      toasts,
      pairing,
      consent,
      edge,
      nameOf,
      transfers,
      shares,
      activity,
      active,
      paired,
      notifications,
      unread,
      findAlert,
      backups,
      backupProgress,
    }),
    [
      state,
      bound,
      toasts,
      pairing,
      consent,
      edge,
      nameOf,
      transfers,
      shares,
      activity,
      active,
      paired,
      notifications,
      unread,
      findAlert,
      backups,
      backupProgress,
    ],
  );
}
