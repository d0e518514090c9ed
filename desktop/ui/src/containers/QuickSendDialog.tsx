import { useMemo } from "react";
import { QuickSendDialog } from "../components/device/QuickSendDialog";
import { closeSend, selectNav } from "../state/ducks/nav";
import { selectNode } from "../state/ducks/node";
import { sendClipboard } from "../state/ducks/sends";
import { toast } from "../state/ducks/toasts";
import { sendFiles } from "../state/ducks/transfers";
import { stateDot } from "../state/routes";
import { useDispatch, useSelector } from "../state/store";
import type { DeviceView } from "../types";

const NONE: DeviceView[] = [];

// Choosing the device for a send asked for without one, while one waits.
export function QuickSendDialogContainer() {
  const dispatch = useDispatch();
  const { send, sendTarget } = useSelector(selectNav);
  const devices = useSelector(selectNode)?.devices ?? NONE;
  const bound = useMemo(
    () => ({
      onClose: () => dispatch(closeSend()),
      toast: (text: string, error = false) => dispatch(toast(text, error)),
      // This PC's clipboard, as it is when the device asks.
      sendClipboard: (device: string) => dispatch(sendClipboard(device, null)),
      sendFiles: (device: string, paths: string[]) => dispatch(sendFiles(device, paths)),
    }),
    [dispatch],
  );
  return send ? (
    <QuickSendDialog devices={devices} request={send} target={sendTarget} dotOf={stateDot} {...bound} />
  ) : null;
}
