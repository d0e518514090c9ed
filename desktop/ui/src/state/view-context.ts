import type { DesktopInfo, DeviceView, NodeState, SendRequest } from "../types";
import type { AppState } from "./useAppState";
import type { Route } from "../types";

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
