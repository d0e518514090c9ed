import { selectNav } from "../state/ducks/nav";
import { useSelector } from "../state/store";
import { QuickSendDialog } from "../views/device/QuickSendDialog";
import { useLegacyViewContext } from "./legacy-context";
import { useNavActions } from "./nav";

// Choosing the device for a send asked for without one, while one waits.
export function QuickSendDialogContainer() {
  const ctx = useLegacyViewContext();
  const { send, sendTarget } = useSelector(selectNav);
  const { closeSend } = useNavActions();
  return send ? <QuickSendDialog ctx={ctx} request={send} target={sendTarget} onClose={closeSend} /> : null;
}
