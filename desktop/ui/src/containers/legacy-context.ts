import { useCallback, useMemo } from "react";
import { selectActive, selectActivity } from "../state/ducks/activity";
import {
  selectBackupProgress,
  selectBackups,
  selectFindAlert,
  setBackupProgress,
  setFindAlert,
} from "../state/ducks/backups";
import { selectEdge, setEdge } from "../state/ducks/edge";
import { markRead, selectNotifications, selectUnread, setNotifications } from "../state/ducks/inbox";
import { selectDesktop, selectShownRoute } from "../state/ducks/nav";
import { nameIn, refresh, selectNode } from "../state/ducks/node";
import { selectConsent, selectPaired, selectPairing, setConsent, setPaired, setPairing } from "../state/ducks/prompts";
import { selectShares } from "../state/ducks/shares";
import { fail, selectToasts, toast } from "../state/ducks/toasts";
import { retry, selectTransfers, sendFiles, setTransfers } from "../state/ducks/transfers";
import type { Update } from "../state/kit";
import { useDispatch, useSelector } from "../state/store";
import type { AppState, ViewContext } from "../state/view-context";
import { useNavActions } from "./nav";

// The one bridge for views not yet turned into components with props: the
// old view context, built from the store. A converted view's container
// selects and binds what it needs instead; this goes with the last of them.

export function useLegacyApp(): AppState {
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

// The view context of old, once the node's state is there (the root shows
// no container before).
export function useLegacyViewContext(): ViewContext {
  const app = useLegacyApp();
  const route = useSelector(selectShownRoute);
  const desktop = useSelector(selectDesktop);
  const nav = useNavActions();
  return useMemo(
    () => ({
      state: app.state!,
      app,
      route,
      go: nav.go,
      desktop,
      openPair: nav.openPair,
      openPalette: nav.openPalette,
      openSend: nav.openSend,
    }),
    [app, route, desktop, nav],
  );
}
