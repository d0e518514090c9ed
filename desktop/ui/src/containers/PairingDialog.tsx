import { PairingDialog } from "../views/pairing";
import { useLegacyViewContext, useNavActions } from "./legacy-context";

// Adding a device, while open.
export function PairingDialogContainer() {
  const ctx = useLegacyViewContext();
  const { closePair } = useNavActions();
  return <PairingDialog ctx={ctx} onClose={closePair} />;
}
