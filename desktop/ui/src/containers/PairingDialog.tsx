import { useCallback, useMemo } from "react";
import { AddDeviceDialog } from "../components/pairing";
import { openPair } from "../state/ducks/nav";
import { pairingCalls } from "../state/ducks/pairing";
import { toast } from "../state/ducks/toasts";
import { useDispatch } from "../state/store";

// Adding a device, while open.
export function PairingDialogContainer() {
  const dispatch = useDispatch();
  const calls = useMemo(() => pairingCalls(dispatch), [dispatch]);
  const onClose = useCallback(() => dispatch(openPair(false)), [dispatch]);
  const say = useCallback(
    (text: string, error?: boolean, detail?: string | null, tag?: string) =>
      dispatch(toast(text, error, detail ?? null, tag)),
    [dispatch],
  );
  return <AddDeviceDialog calls={calls} onClose={onClose} toast={say} />;
}
