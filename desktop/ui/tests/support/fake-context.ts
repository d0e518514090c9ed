import type {
  ConsentRequest,
  DesktopInfo,
  EdgeStatus,
  FindAlert,
  InboxEntry,
  NodeState,
  PairingRequest,
  Route,
  SendRequest,
  TransferRow,
} from "../../src/types";
import type { Toast } from "../../src/ui/bits";
import type { About } from "../../src/ui/failure";
import type { EventSlices } from "../../src/state/events";
import type { Update } from "../../src/state/kit";

// The window's state as one object for tests that watch it: the store's
// slices and its ducks' actions bound (store-view.ts builds it from a
// store), or fakes in their place. The event slices are there as they are,
// but for the inbox's running number.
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

// A bag of fakes that tests hand the components' props from: the node's
// state and the app's slices, the route, and the root's dialogs.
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
