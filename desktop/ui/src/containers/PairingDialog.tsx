import { PairingDialog } from "../views/pairing";
import { useLegacyViewContext } from "./legacy-context";
import { useNavActions } from "./nav";

// Adding a device, while open.
export function PairingDialogContainer() {
  const ctx = useLegacyViewContext();
  const { closePair } = useNavActions();
  return <PairingDialog ctx={ctx} onClose={closePair} />;
}
