import { Suspense, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import "../views/styles";
import { getClient, inShell, shellBridge, shellClient } from "../client";
import type { DesktopInfo, SendRequest } from "../types";
import { syncShellLanguage } from "../client/shell-prefs";
import { useI18n } from "../i18n/i18n";
import { useAppState } from "../state/useAppState";
import { AppSkeleton, PromoBar, SkipLink, ToastStack } from "../ui";
import { ConsentLayer } from "../views/control";
import { DevicePage } from "../views/device/DevicePage";
import { TransferDock } from "../views/device/TransferDock";
import { SyncPage } from "../views/files";
import { UpdateNotice } from "../views/history/UpdateViews";
import { PairingDialog, PairingLayer, WelcomePage } from "../views/pairing";
import { DropLayer } from "../views/palette/DropLayer";
import { later, loadTheRest } from "./later";
import type { ViewContext } from "../state/view-context";
import { FIRST_ROUTE, fixRoute, isPaletteShortcut, mergeSendRequest } from "../state/routes";
import type { Route } from "../types";
import { Sidebar } from "./Sidebar";

// What the first page does not show: every other page and the dialogs opened
// on demand, each loaded after that page is painted.
const tools = () => import("../views/tools");
const SearchPage = later(() => tools().then((m) => m.SearchPage));
const SnippetsPage = later(() => tools().then((m) => m.SnippetsPage));
const NotificationsPage = later(() => tools().then((m) => m.NotificationsPage));
const AiPage = later(() => tools().then((m) => m.AiPage));
const LinksPage = later(() => tools().then((m) => m.LinksPage));
const EdgePage = later(() => tools().then((m) => m.EdgePage));
const DropPage = later(() => import("../views/drop").then((m) => m.DropPage));
const ActivityPage = later(() => import("../views/activity").then((m) => m.ActivityPage));
const HistoryPage = later(() => import("../views/history/HistoryPage").then((m) => m.HistoryPage));
const SettingsPage = later(() => import("../views/settings").then((m) => m.SettingsPage));
const CommandPalette = later(() => import("../views/palette/CommandPalette").then((m) => m.CommandPalette));
const QuickSendDialog = later(() => import("../views/device/QuickSendDialog").then((m) => m.QuickSendDialog));

export function App() {
  const { t, lang } = useI18n();
  const app = useAppState(t);
  const [route, setRoute] = useState<Route>(FIRST_ROUTE);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [pairOpen, setPairOpen] = useState(false);
  const [sendRequest, setSendRequest] = useState<SendRequest | null>(null);
  const [sendTarget, setSendTarget] = useState<string | undefined>(undefined);
  const [desktop, setDesktop] = useState<DesktopInfo | null>(null);
  const { state, paired, setPaired, toast } = app;

  // Tray and shortcut commands.
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    shellClient()
      .then((c) =>
        c.onShellCommand((command) => {
          if (command.action === "open-device") {
            if (command.device) setRoute({ page: "device", id: command.device });
          } else if (command.action === "history") {
            setRoute({ page: "history" });
          } else if (command.action === "pair") {
            setPairOpen(true);
          } else if (command.action === "palette") {
            setPaletteOpen(true);
          }
        }),
      )
      .then(
        (u) => (live ? (off = u) : u()),
        () => {},
      );
    return () => {
      live = false;
      off?.();
    };
  }, []);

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

  // A send request kept from the program's start, then every later one.
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    void (async () => {
      const client = await getClient();
      const kept = await client.takePendingSend().catch(() => null);
      if (live && kept) setSendRequest(kept);
      const u = await client.onSendRequest((r) => setSendRequest((p) => mergeSendRequest(p, r))).catch(() => null);
      if (u) live ? (off = u) : u();
      client.desktopInfo().then(
        (d) => live && setDesktop(d),
        () => {},
      );
      let history = false;
      try {
        history = localStorage.getItem("vhb.clipHistory") === "1";
      } catch {
        // No storage: nothing to switch on.
      }
      if (history) client.setClipboardHistory(true).catch(() => {});
    })();
    return () => {
      live = false;
      off?.();
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isPaletteShortcut(e)) return;
      // A control that records key combinations keeps every press to itself.
      if (e.target instanceof Element && e.target.closest("[data-captures-keys]")) return;
      e.preventDefault();
      e.stopPropagation();
      setPaletteOpen((open) => !open);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // The page shown already follows the route rules, so that the first state
  // paints the first device's page at once, not the welcome page for a
  // frame before the effect moves on; the effect keeps the route in step.
  const shown = useMemo(() => fixRoute(route, state), [route, state]);
  useEffect(() => {
    setRoute((r) => fixRoute(r, state));
  }, [state, route]);

  useEffect(() => {
    if (!paired) return;
    setPairOpen(false);
    toast(t("confirm.paired", { name: paired }));
    setPaired(null);
  }, [paired, setPaired, toast, t]);

  const go = useCallback((r: Route) => setRoute(r), []);
  const openPair = useCallback(() => setPairOpen(true), []);
  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const openSend = useCallback((request: SendRequest, target?: string) => {
    setSendTarget(target);
    setSendRequest(request);
  }, []);

  // The rest of the window's scripts, once the first page with the state is painted.
  const ready = state !== null;
  useEffect(() => {
    if (ready) loadTheRest();
  }, [ready]);

  if (!state) return <AppSkeleton />;
  const ctx: ViewContext = { state, app, route: shown, go, desktop, openPair, openPalette, openSend };

  return (
    <>
      <SkipLink />
      <div className={state.demo ? "app-shell demo" : "app-shell"}>
        <Sidebar
          state={state}
          route={shown}
          go={go}
          unread={shown.page === "notifications" ? 0 : app.unread}
          onPair={() => setPairOpen(true)}
          onPalette={() => setPaletteOpen(true)}
        />
        <div className="main-col">
          <PromoBar />
          <main id="main" className="main" tabIndex={-1}>
            <div className="page">
              <Suspense fallback={null}>{renderPage(ctx)}</Suspense>
            </div>
          </main>
        </div>
      </div>
      <TransferDock ctx={ctx} />
      <DropLayer ctx={ctx} />
      <PairingLayer ctx={ctx} />
      <ConsentLayer ctx={ctx} />
      <UpdateNotice ctx={ctx} />
      <Suspense fallback={null}>
        {paletteOpen && <CommandPalette ctx={ctx} onClose={() => setPaletteOpen(false)} />}
        {pairOpen && <PairingDialog ctx={ctx} onClose={() => setPairOpen(false)} />}
        {sendRequest && (
          <QuickSendDialog ctx={ctx} request={sendRequest} target={sendTarget} onClose={() => setSendRequest(null)} />
        )}
      </Suspense>
      <ToastStack items={app.toasts} />
      {state.demo && (
        <div className="demo-banner" role="note">
          {t("demo.banner")}
        </div>
      )}
    </>
  );
}

// The page of the route.
function renderPage(ctx: ViewContext): ReactNode {
  const { route } = ctx;
  switch (route.page) {
    case "welcome":
      return <WelcomePage ctx={ctx} />;
    case "device":
      return route.id ? <DevicePage ctx={ctx} id={route.id} /> : null;
    case "search":
      return <SearchPage ctx={ctx} />;
    case "snippets":
      return <SnippetsPage ctx={ctx} />;
    case "notifications":
      return <NotificationsPage ctx={ctx} />;
    case "ai":
      return <AiPage ctx={ctx} />;
    case "links":
      return <LinksPage ctx={ctx} />;
    case "sync":
      return <SyncPage ctx={ctx} />;
    case "edge":
      return <EdgePage ctx={ctx} />;
    case "drop":
      return <DropPage ctx={ctx} />;
    case "activity":
      return <ActivityPage ctx={ctx} />;
    case "history":
      return <HistoryPage ctx={ctx} />;
    case "settings":
      return <SettingsPage ctx={ctx} />;
  }
}
