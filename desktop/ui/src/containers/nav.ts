import { useMemo } from "react";
import { closeSend, go, openPair, openPalette, openSend } from "../state/ducks/nav";
import { useDispatch } from "../state/store";
import type { Route, SendRequest } from "../types";

// The root's navigation and dialogs, bound.
export function useNavActions() {
  const dispatch = useDispatch();
  return useMemo(
    () => ({
      go: (route: Route) => dispatch(go(route)),
      openPair: () => dispatch(openPair()),
      closePair: () => dispatch(openPair(false)),
      openPalette: () => dispatch(openPalette()),
      closePalette: () => dispatch(openPalette(false)),
      openSend: (request: SendRequest, target?: string) => dispatch(openSend(request, target)),
      closeSend: () => dispatch(closeSend()),
    }),
    [dispatch],
  );
}
