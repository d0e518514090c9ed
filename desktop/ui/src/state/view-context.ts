import type {
  ConsentRequest,
  DesktopInfo,
  DeviceView,
  EdgeStatus,
  FindAlert,
  InboxEntry,
  NodeState,
  PairingRequest,
  Route,
  SendRequest,
  TransferRow,
} from "../types";
import type { Toast } from "../ui/bits";
import type { About } from "../ui/failure";
import type { EventSlices } from "./events";
import type { Update } from "./kit";

// What views not yet turned into components with props get of the store:
// its slices and its ducks' actions bound, in one object (the containers
// build it, see containers/legacy-context.ts). The event slices are there as
// they are, but for the inbox's running number.
export interface AppState extends Omit<EventSlices, "notificationSeq"> {
  state: NodeState | null;
  refresh: () => Promise<void>;
  toast: (text: string, error?: boolean, detail?: string | null, tag?: string) => void;
  fail: (failure: unknown, about?: About) => void;
  toasts: Toast[];
  sendFiles: (device: string, paths: string[], onStarted?: (row: TransferRow) => void) => Promise<boolean>;
  retry: (row: TransferRow) => Promise<boolean>;
  pairing: PairingRequest | null;
  setPairing: (value: Update<PairingRequest | null>) => void;
  consent: ConsentRequest | null;
  setConsent: (value: Update<ConsentRequest | null>) => void;
  edge: EdgeStatus | null;
  setEdge: (value: Update<EdgeStatus | null>) => void;
  nameOf: (deviceId: string) => string;
  setTransfers: (value: Update<TransferRow[]>) => void;
  setPaired: (value: Update<string | null>) => void;
  setNotifications: (value: Update<InboxEntry[]>) => void;
  setFindAlert: (value: Update<FindAlert | null>) => void;
  setBackupProgress: (value: Update<Record<string, { done: number; total: number }>>) => void;
  markRead: () => void;
}

// What the root (app/) hands every view: the node's state and the app's slices,
// the route, and the root's dialogs so a view can open them.
export interface ViewContext {
  state: NodeState;
  app: AppState;
  route: Route;
  go: (route: Route) => void;
  desktop: DesktopInfo | null;
  openPair: () => void;
  openPalette: () => void;
  openSend: (request: SendRequest, target?: string) => void;
}

// A card on the device page.
export interface DeviceCardProps {
  ctx: ViewContext;
  device: DeviceView;
}
