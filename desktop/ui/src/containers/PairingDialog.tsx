import { useCallback, useMemo, useRef } from "react";
import { AddDeviceDialog, type PairingProps } from "../components/pairing";
import { openPair } from "../state/ducks/nav";
import { pairingCalls, selectOffer, type OfferKey } from "../state/ducks/pairing";
import { toast } from "../state/ducks/toasts";
import { useDispatch, useSelector } from "../state/store";
import type { ToastFn } from "../ui";

// One asker's offer from the store, with the calls that ask for it; a failed
// request is said through `say` (the latest one given).
export function usePairing(key: OfferKey, say: ToastFn): PairingProps {
  const dispatch = useDispatch();
  const held = useSelector(selectOffer(key));
  const sayRef = useRef(say);
  sayRef.current = say;
  const calls = useMemo(
    () => pairingCalls(dispatch, key, (text, error, detail) => sayRef.current(text, error, detail)),
    [dispatch, key],
  );
  return useMemo(() => ({ held, calls }), [held, calls]);
}

// Adding a device, while open.
export function PairingDialogContainer() {
  const dispatch = useDispatch();
  const onClose = useCallback(() => dispatch(openPair(false)), [dispatch]);
  const say = useCallback(
    (text: string, error?: boolean, detail?: string | null, tag?: string) =>
      dispatch(toast(text, error, detail ?? null, tag)),
    [dispatch],
  );
  return <AddDeviceDialog pairing={usePairing("dialog", say)} onClose={onClose} />;
}
