// Adding a device, confirming a pairing, the first-run guide and the
// welcome page.
export { showOnboarding, useOnboarding, Onboarding } from "./Onboarding";
export { AddDeviceDialog, NetworkHints, PairCodePanel } from "./PairingDialog";
export { PairConfirmDialog } from "./PairConfirmDialog";
export { WelcomePage } from "./WelcomePage";
export type { OfferView, PairingCalls, PairingProps } from "./offer";
export { qrDataUrl } from "./qr";
import "./pairing.css";
