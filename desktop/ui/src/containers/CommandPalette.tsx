import { useCallback, useMemo } from "react";
import { CommandPalette } from "../components/palette";
import { useI18n } from "../i18n/i18n";
import { go, openPair, openPalette, openSend } from "../state/ducks/nav";
import { selectNode } from "../state/ducks/node";
import { paletteCalls } from "../state/ducks/palette";
import { fail, toast } from "../state/ducks/toasts";
import { sendFiles, setTransfers } from "../state/ducks/transfers";
import { isApple } from "../state/routes";
import { useDispatch, useSelector } from "../state/store";
import type { Route, SendRequest, TransferRow } from "../types";
import { buildCommands, dynamicCommands } from "./paletteCommands";

// The command palette, while open: its commands built over the node's state
// and bound to the store.
export function CommandPaletteContainer() {
  const { t, lang, setLang } = useI18n();
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const bound = useMemo(
    () => ({
      go: (route: Route) => dispatch(go(route)),
      openPair: () => dispatch(openPair()),
      openSend: (request: SendRequest, target?: string) => dispatch(openSend(request, target)),
      setTransfers: (update: (rows: TransferRow[]) => TransferRow[]) => dispatch(setTransfers(update)),
      sendFiles: (device: string, paths: string[]) => dispatch(sendFiles(device, paths)),
      toast: (text: string, error = false) => dispatch(toast(text, error)),
      calls: paletteCalls(dispatch),
    }),
    [dispatch],
  );
  const onClose = useCallback(() => dispatch(openPalette(false)), [dispatch]);
  const onFail = useCallback((e: unknown) => dispatch(fail(e)), [dispatch]);
  const commands = useMemo(
    () => (state ? buildCommands({ t, lang, setLang, state, ...bound }) : []),
    [t, lang, setLang, state, bound],
  );
  const dynamic = useCallback((query: string) => dynamicCommands({ t, go: bound.go }, query), [t, bound]);
  return (
    <CommandPalette
      commands={commands}
      dynamic={dynamic}
      shortcut={isApple() ? "⌘K" : "Ctrl+K"}
      onClose={onClose}
      onFail={onFail}
    />
  );
}
