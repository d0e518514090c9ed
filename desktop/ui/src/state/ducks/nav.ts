import type { DesktopInfo, NodeState, Route, SendRequest } from "../../types";
import type { Action, NavSlice, StoreState, Thunk } from "../kit";
import { FIRST_ROUTE, fixRoute, mergeSendRequest } from "../routes";

// The page shown and the root's dialogs: the command palette, adding a
// device, a send to choose the device of.

interface NavAction extends Action {
  type: "nav/change";
  change: (nav: NavSlice, node: NodeState | null) => NavSlice;
}
const nav = (change: NavAction["change"]): Action => ({ type: "nav/change", change }) as NavAction;

export const initialNav = (): NavSlice => ({
  route: FIRST_ROUTE,
  palette: false,
  pair: false,
  send: null,
  sendTarget: undefined,
  desktop: null,
});

export const go = (route: Route) => nav((n) => ({ ...n, route }));
// The route the state allows now (welcome gives way to the first device).
export const keepRoute = () =>
  nav((n, node) => {
    const route = fixRoute(n.route, node);
    return route === n.route ? n : { ...n, route };
  });
export const openPalette = (open = true) => nav((n) => (n.palette === open ? n : { ...n, palette: open }));
export const togglePalette = () => nav((n) => ({ ...n, palette: !n.palette }));
export const openPair = (open = true) => nav((n) => (n.pair === open ? n : { ...n, pair: open }));
export const openSend = (request: SendRequest, target?: string) =>
  nav((n) => ({ ...n, send: request, sendTarget: target }));
// A request from the shell: added to the one waiting, if any.
export const askSend = (request: SendRequest) => nav((n) => ({ ...n, send: mergeSendRequest(n.send, request) }));
export const closeSend = () => nav((n) => ({ ...n, send: null }));
export const setDesktop = (desktop: DesktopInfo) => nav((n) => ({ ...n, desktop }));

export function reducer(s: StoreState, a: Action): StoreState {
  if (a.type !== "nav/change") return s;
  const next = (a as NavAction).change(s.nav, s.node);
  return next === s.nav ? s : { ...s, nav: next };
}

export const selectNav = (s: StoreState) => s.nav;
export const selectDesktop = (s: StoreState) => s.nav.desktop;

// The page shown already follows the route rules, so that the first state
// paints the first device's page at once, not the welcome page for a
// frame before the route is kept in step.
let shownFor: { route: Route; node: NodeState | null; shown: Route } | null = null;
export function selectShownRoute(s: StoreState): Route {
  const { route } = s.nav;
  if (shownFor && shownFor.route === route && shownFor.node === s.node) return shownFor.shown;
  shownFor = { route, node: s.node, shown: fixRoute(route, s.node) };
  return shownFor.shown;
}

// The shell's commands (tray, shortcuts), a send request kept from the
// program's start and every later one, this PC's desktop facts, and the
// clipboard history switched on when it was left on. Gives back the end.
export const connectShell = (): Thunk<() => void> => (dispatch, _getState, deps) => {
  let live = true;
  const offs: (() => void)[] = [];
  const keep = (u: () => void) => (live ? offs.push(u) : u());
  deps
    .shell()
    .then((c) =>
      c.onShellCommand((command) => {
        if (command.action === "open-device") {
          if (command.device) dispatch(go({ page: "device", id: command.device }));
        } else if (command.action === "history") {
          dispatch(go({ page: "history" }));
        } else if (command.action === "pair") {
          dispatch(openPair());
        } else if (command.action === "palette") {
          dispatch(openPalette());
        }
      }),
    )
    .then(keep, () => {});
  void (async () => {
    const client = await deps.node();
    const kept = await client.takePendingSend().catch(() => null);
    if (live && kept) dispatch(openSend(kept));
    const u = await client.onSendRequest((r) => dispatch(askSend(r))).catch(() => null);
    if (u) keep(u);
    client.desktopInfo().then(
      (d) => live && dispatch(setDesktop(d)),
      () => {},
    );
  })().catch(() => {});
  return () => {
    live = false;
    for (const u of offs.splice(0)) u();
  };
};
