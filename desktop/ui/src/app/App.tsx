import { useCallback, useEffect, useState, type ReactNode } from "react";
import { getClient, inShell, shellBridge, type DesktopInfo, type NodeState, type SendRequest } from "../client";
import { shellClient, syncShellLanguage } from "../client/shell-prefs";
import { useI18n } from "../i18n/i18n";
import { useAppState, type AppState } from "../state/useAppState";
import { AppSkeleton, Icon, LanguagePicker, Modal, PromoBar, SkipLink, ThemePicker, ToastStack } from "../ui";
import { FIRST_ROUTE, fixRoute, isPaletteShortcut, mergeSendRequest, type Page, type Route } from "./routes";
import { Sidebar } from "./Sidebar";

const PAGE_TITLES: Partial<Record<Page, string>> = {
  search: "nav.search", snippets: "nav.snippets", notifications: "nav.notifications", ai: "nav.ai",
  links: "nav.links", sync: "nav.sync", edge: "nav.edge", drop: "nav.myDrop", activity: "nav.activity",
  history: "nav.history", settings: "nav.settings",
};

export function App() {
  const { t, lang } = useI18n();
  const app = useAppState(t);
  const [route, setRoute] = useState<Route>(FIRST_ROUTE);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [pairOpen, setPairOpen] = useState(false);
  const [sendRequest, setSendRequest] = useState<SendRequest | null>(null);
  const [desktop, setDesktop] = useState<DesktopInfo | null>(null);
  const { state, paired, setPaired, toast } = app;

  // Tray and shortcut commands.
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    shellClient().then((c) => c.onShellCommand((command) => {
      if (command.action === "open-device") {
        if (command.device) setRoute({ page: "device", id: command.device });
      } else if (command.action === "history") {
        setRoute({ page: "history" });
      } else if (command.action === "pair") {
        setPairOpen(true);
      } else if (command.action === "palette") {
        setPaletteOpen(true);
      }
    })).then((u) => (live ? (off = u) : u()), () => {});
    return () => {
      live = false;
      off?.();
    };
  }, []);

  // The shell speaks the UI's language too.
  useEffect(() => {
    syncShellLanguage(lang).catch(() => {});
    if (inShell) shellBridge().invoke("set_ui_lang", { lang }).catch(() => {});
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
      if (u) (live ? (off = u) : u());
      client.desktopInfo().then((d) => live && setDesktop(d), () => {});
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
      e.preventDefault();
      e.stopPropagation();
      setPaletteOpen((open) => !open);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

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

  if (!state) return <AppSkeleton />;

  return (
    <>
      <SkipLink />
      <div className={state.demo ? "app-shell demo" : "app-shell"}>
        <Sidebar state={state} route={route} go={go} unread={route.page === "notifications" ? 0 : app.unread}
          onPair={() => setPairOpen(true)} onPalette={() => setPaletteOpen(true)} />
        <div className="main-col">
          <PromoBar />
          <main id="main" className="main" tabIndex={-1}>
            <div className="page">{renderPage(route, state, app, () => setPairOpen(true), desktop)}</div>
          </main>
        </div>
      </div>
      {paletteOpen && (
        <Modal title={t("nav.quickActions")} icon="search" onClose={() => setPaletteOpen(false)} />
      )}
      {pairOpen && <Modal title={t("nav.addDevice")} icon="plus" onClose={() => setPairOpen(false)} />}
      {sendRequest && (
        <Modal title={t("nav.devices")} icon="upload" onClose={() => setSendRequest(null)}>
          <ul className="plain-list">{sendRequest.paths.map((p, i) => <li key={i}>{p}</li>)}</ul>
        </Modal>
      )}
      <ToastStack items={app.toasts} />
      {state.demo && <div className="demo-banner" role="note">{t("demo.banner")}</div>}
    </>
  );
}

// The page of the route. Pages whose views are not built yet show their
// title; the settings page so far holds the theme and language pickers.
function renderPage(route: Route, state: NodeState, app: AppState, onPair: () => void, _desktop: DesktopInfo | null): ReactNode {
  if (route.page === "welcome") return <Welcome onPair={onPair} />;
  if (route.page === "device") {
    const device = state.devices.find((d) => d.info.device_id === route.id);
    return device ? <DevicePlaceholder name={device.display_name} state={device.state} /> : null;
  }
  if (route.page === "settings") return <SettingsPlaceholder />;
  return <Placeholder titleKey={PAGE_TITLES[route.page] ?? "app.name"} unread={route.page === "notifications" ? app.unread : 0} />;
}

function Welcome({ onPair }: { onPair: () => void }) {
  const { t } = useI18n();
  return (
    <section className="welcome">
      <img src="/favicon.svg" alt="" width={72} height={72} />
      <h1>{t("welcome.title")}</h1>
      <p className="welcome-body">{t("welcome.body")}</p>
      <button type="button" className="btn primary lg" onClick={onPair}>
        <Icon name="plus" size={18} /><span>{t("welcome.cta")}</span>
      </button>
      <ol className="steps">
        <li>{t("welcome.step1")}</li>
        <li>{t("welcome.step2")}</li>
        <li>{t("welcome.step3")}</li>
      </ol>
    </section>
  );
}

function DevicePlaceholder({ name, state }: { name: string; state: string }) {
  const { t } = useI18n();
  return (
    <header className="page-head">
      <h1>{name}</h1>
      <p className="muted">{t(`state.${state}`)}</p>
    </header>
  );
}

function SettingsPlaceholder() {
  const { t } = useI18n();
  return (
    <>
      <header className="page-head"><h1>{t("nav.settings")}</h1></header>
      <div className="card stack">
        <div className="row"><span className="field-label">{t("settings.theme")}</span><ThemePicker /></div>
        <LanguagePicker />
      </div>
    </>
  );
}

function Placeholder({ titleKey }: { titleKey: string; unread: number }) {
  const { t } = useI18n();
  return <header className="page-head"><h1>{t(titleKey)}</h1></header>;
}
