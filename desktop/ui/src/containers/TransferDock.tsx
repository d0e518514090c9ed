import { useCallback } from "react";
import { TransfersDock, type WaitingText } from "../components/device/TransferDock";
import { useT } from "../i18n/i18n";
import { nameIn, selectNode } from "../state/ducks/node";
import { cancelTransfer, retry, selectTransfers, setTransfers } from "../state/ducks/transfers";
import { useDispatch, useSelector } from "../state/store";
import type { TransferRow } from "../types";

// The node's states a device goes through while this PC connects to it.
const DIALING = ["CONNECTING", "AUTHENTICATING", "RECONNECTING"];

// The dock as the window shows it: the store's rows; a cancel stops exactly
// the row's transfer, not whichever send to that device came last.
export function TransferDockContainer() {
  const t = useT();
  const dispatch = useDispatch();
  const rows = useSelector(selectTransfers);
  const node = useSelector(selectNode);
  const nameOf = useCallback((id: string) => nameIn(node, id), [node]);
  const onClear = useCallback(
    () => dispatch(setTransfers((list) => list.filter((r) => r.status === "active"))),
    [dispatch],
  );
  const onExpire = useCallback(
    (gone: TransferRow[]) => dispatch(setTransfers((list) => list.filter((r) => !gone.includes(r)))),
    [dispatch],
  );
  const onCancel = useCallback((row: TransferRow) => void dispatch(cancelTransfer(row)), [dispatch]);
  const onRetry = useCallback((row: TransferRow) => void dispatch(retry(row)), [dispatch]);
  const waiting = useCallback<WaitingText>(
    (row) => {
      const state = node?.devices.find((d) => d.info.device_id === row.peer)?.state;
      // Not connected: the node connects for the send, so a device that reads
      // offline or undiscovered is being connected to. Connected and not
      // started: the other device has the offer to answer.
      if (row.pending && state && state !== "CONNECTED")
        return t(`state.${DIALING.includes(state) ? state : "CONNECTING"}`);
      if (row.pending) return t("edge.waiting", { name: nameOf(row.peer) });
      return t("state.RECONNECTING");
    },
    [node, nameOf, t],
  );
  return (
    <TransfersDock
      rows={rows}
      onClear={onClear}
      onCancel={onCancel}
      onRetry={onRetry}
      onExpire={onExpire}
      waiting={waiting}
      nameOf={nameOf}
    />
  );
}
