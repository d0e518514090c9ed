import { useCallback, useEffect } from "react";
import { HistoryPage } from "../components/history/HistoryPage";
import {
  clearHistory,
  openHistoryFile,
  removeHistory,
  revealHistoryFile,
  selectHistoryEnabled,
  selectHistoryRecords,
  setHistoryEnabled,
  watchHistory,
} from "../state/ducks/history";
import { openSend, selectShownRoute } from "../state/ducks/nav";
import { selectNode } from "../state/ducks/node";
import { toast } from "../state/ducks/toasts";
import { sendFiles } from "../state/ducks/transfers";
import { useDispatch, useSelector } from "../state/store";
import type { DeviceView, SendRequest, TransferRow } from "../types";

const NO_DEVICES: DeviceView[] = [];

// The transfer history, watched (and loaded again after transfers end) for
// as long as the page shows.
export function HistoryPageContainer() {
  const dispatch = useDispatch();
  const records = useSelector(selectHistoryRecords);
  const enabled = useSelector(selectHistoryEnabled);
  const devices = useSelector(selectNode)?.devices ?? NO_DEVICES;
  const route = useSelector(selectShownRoute);
  useEffect(() => dispatch(watchHistory()), [dispatch]);
  const say = useCallback(
    (text: string, error = false, detail: string | null = null, tag?: string) =>
      dispatch(toast(text, error, detail, tag)),
    [dispatch],
  );
  return (
    <HistoryPage
      records={records}
      enabled={enabled}
      devices={devices}
      query={route.page === "history" ? route.q : undefined}
      toast={say}
      onRemove={(ids) => dispatch(removeHistory(ids))}
      onSetEnabled={(on) => dispatch(setHistoryEnabled(on))}
      onClear={() => dispatch(clearHistory())}
      onOpen={(path) => dispatch(openHistoryFile(path))}
      onReveal={(path) => dispatch(revealHistoryFile(path))}
      onSendTo={(request: SendRequest) => dispatch(openSend(request))}
      onSendFiles={(device: string, paths: string[], onStarted: (row: TransferRow) => void) =>
        dispatch(sendFiles(device, paths, onStarted))
      }
    />
  );
}
