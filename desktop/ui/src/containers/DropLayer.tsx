import { useCallback } from "react";
import { inShell } from "../client";
import { DropLayer } from "../components/palette/DropLayer";
import { selectShownRoute } from "../state/ducks/nav";
import { nameIn, selectNode } from "../state/ducks/node";
import { toast } from "../state/ducks/toasts";
import { sendFiles, watchDrags } from "../state/ducks/transfers";
import { useDispatch, useSelector } from "../state/store";
import type { DragDropEvent, TransferRow } from "../types";
import { useNavActions } from "./nav";

// Files dragged from the file manager onto the window, sent to the device
// they land on (a send's failure is its dock row's to tell).
export function DropLayerContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const route = useSelector(selectShownRoute);
  const { openSend } = useNavActions();
  const nameOf = useCallback((id: string) => nameIn(state, id), [state]);
  const say = useCallback(
    (text: string, error = false, detail: string | null = null, tag?: string) =>
      dispatch(toast(text, error, detail, tag)),
    [dispatch],
  );
  const send = useCallback(
    (device: string, paths: string[], onStarted?: (row: TransferRow) => void) =>
      dispatch(sendFiles(device, paths, onStarted)),
    [dispatch],
  );
  const onDragDrop = useCallback(
    (handler: (payload: DragDropEvent) => void) => dispatch(watchDrags(handler)),
    [dispatch],
  );
  if (!state) return null;
  return (
    <DropLayer
      state={state}
      route={route}
      nameOf={nameOf}
      toast={say}
      sendFiles={send}
      openSend={openSend}
      onDragDrop={onDragDrop}
      browserDrags={!inShell}
    />
  );
}
