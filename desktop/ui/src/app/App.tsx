import { Suspense, useEffect, useState } from "react";
import "../components/styles";
import { inShell, shellBridge, shellClient } from "../client";
import { syncShellLanguage } from "../client/shell-prefs";
import { ConsentLayerContainer } from "../containers/ConsentLayer";
import { DropLayerContainer } from "../containers/DropLayer";
import { PairingDialogContainer } from "../containers/PairingDialog";
import { PairingLayerContainer } from "../containers/PairingLayer";
import { SidebarContainer } from "../containers/Sidebar";
import { ToastsContainer } from "../containers/Toasts";
import { TransferDockContainer } from "../containers/TransferDock";
import { UpdateNoticeContainer } from "../containers/UpdateNotice";
import { useI18n } from "../i18n/i18n";
import { connectShell, keepRoute, openPair, selectNav, selectShownRoute, togglePalette } from "../state/ducks/nav";
import { selectNode } from "../state/ducks/node";
import { selectPaired, setPaired } from "../state/ducks/prompts";
import { toast } from "../state/ducks/toasts";
import { isPaletteShortcut } from "../state/routes";
import { createAppStore, StoreProvider, useDispatch, useSelector, type AppStore } from "../state/store";
import { AppSkeleton, PromoBar, SkipLink } from "../ui";
import { later, loadTheRest } from "./later";
import { PAGE_CONTAINERS } from "./pages";

// The dialogs opened on demand, each loaded after the first page is painted.
const CommandPalette = later(() => import("../containers/CommandPalette").then((m) => m.CommandPaletteContainer));
const QuickSendDialog = later(() => import("../containers/QuickSendDialog").then((m) => m.QuickSendDialogContainer));

// The window: one store (a test may hand its own), kept on the translator of
// the moment, and the frame around the page of the route.
export function App({ store: given }: { store?: AppStore } = {}) {
  const [store] = useState(() => given ?? createAppStore());
  const { t } = useI18n();
  store.setTranslator(t);
  return (
    <StoreProvider store={store}>
      <Frame />
    </StoreProvider>
  );
}

function Frame() {
  const { t, lang } = useI18n();
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const { route, palette, pair, send } = useSelector(selectNav);
  const shown = useSelector(selectShownRoute);
  const paired = useSelector(selectPaired);

  // Tray and shortcut commands, and the send requests.
  useEffect(() => dispatch(connectShell()), [dispatch]);

  // The shell speaks the UI's language too.
  useEffect(() => {
    shellClient()
      .then((client) => syncShellLanguage(lang, client))
      .catch(() => {});
    if (inShell)
      shellBridge()
        .invoke("set_ui_lang", { lang })
        .catch(() => {});
  }, [lang]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isPaletteShortcut(e)) return;
      // A control that records key combinations keeps every press to itself.
      if (e.target instanceof Element && e.target.closest("[data-captures-keys]")) return;
      e.preventDefault();
      e.stopPropagation();
      dispatch(togglePalette());
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [dispatch]);

  // The route kept in step with the state (the page shown follows it already).
  useEffect(() => {
    dispatch(keepRoute());
  }, [state, route, dispatch]);

  useEffect(() => {
    if (!paired) return;
    dispatch(openPair(false));
    dispatch(toast(t("confirm.paired", { name: paired })));
    dispatch(setPaired(null));
  }, [paired, dispatch, t]);

  // The rest of the window's scripts, once the first page with the state is painted.
  const ready = state !== null;
  useEffect(() => {
    if (ready) loadTheRest();
  }, [ready]);

  if (!state) return <AppSkeleton />;
  const Page = PAGE_CONTAINERS[shown.page];

  return (
    <>
      <SkipLink />
      <div className={state.demo ? "app-shell demo" : "app-shell"}>
        <SidebarContainer />
        <div className="main-col">
          <PromoBar />
          <main id="main" className="main" tabIndex={-1}>
            <div className="page">
              <Suspense fallback={null}>
                <Page />
              </Suspense>
            </div>
          </main>
        </div>
      </div>
      <TransferDockContainer />
      <DropLayerContainer />
      <PairingLayerContainer />
      <ConsentLayerContainer />
      <UpdateNoticeContainer />
      <Suspense fallback={null}>
        {palette && <CommandPalette />}
        {pair && <PairingDialogContainer />}
        {send && <QuickSendDialog />}
      </Suspense>
      <ToastsContainer />
      {state.demo && (
        <div className="demo-banner" role="note">
          {t("demo.banner")}
        </div>
      )}
    </>
  );
}
