import { useT } from "../../i18n/i18n";
import type { MessageKey } from "../../i18n/translate";
import type { NodeState, Page, Route } from "../../types";
import { badgeText, deviceIcon, Icon, isApple, stateDot, type IconName } from "../../ui";

// A page the sidebar lists: where it goes, its icon and label, and whether it
// is one of the tools or in the footer (the route table's entries are such).
export interface NavEntry {
  page: Page;
  icon: IconName;
  label: MessageKey;
  place: "tools" | "footer";
}

export interface SidebarProps {
  state: NodeState;
  route: Route;
  go: (route: Route) => void;
  unread: number;
  onPair: () => void;
  onPalette?: () => void;
  pages: readonly NavEntry[];
}

export function Sidebar({ state, route, go, unread, onPair, onPalette, pages }: SidebarProps) {
  const t = useT();
  const entry = (page: Page, key: MessageKey, icon: IconName, badge = 0) => (
    <li key={page}>
      <button
        type="button"
        className="nav-item"
        aria-current={route.page === page ? "page" : undefined}
        onClick={() => go({ page })}
        title={t(key)}
      >
        <span className="nav-icon">
          <Icon name={icon} />
          {badge > 0 && <span className="badge-dot" />}
        </span>
        <span className="nav-label">{t(key)}</span>
        {badge > 0 && <span className="badge">{badgeText(badge)}</span>}
      </button>
    </li>
  );
  return (
    <aside className="sidebar">
      <div className="brand">
        <img src="/favicon.svg" alt="" width={28} height={28} />
        <span className="brand-name">{t("app.name")}</span>
        {onPalette && (
          <button
            type="button"
            className="icon-btn brand-search"
            aria-label={t("nav.quickActions")}
            title={`${t("nav.quickActions")} (${isApple() ? "⌘K" : "Ctrl+K"})`}
            onClick={onPalette}
          >
            <Icon name="search" size={18} />
          </button>
        )}
      </div>
      <nav className="nav" aria-label={t("nav.devices")}>
        <h2 className="nav-section">{t("nav.devices")}</h2>
        <ul className="nav-list" data-roving>
          {state.devices.map((d) => {
            const id = d.info.device_id;
            const dot = stateDot(d.state);
            // A device that removed this PC says so, not that it is offline.
            const label =
              d.removed_us && d.state !== "CONNECTED"
                ? t("device.removedShort")
                : t(`state.${d.state}`) +
                  (d.state === "CONNECTED" && d.transport ? ` · ${d.transport.toUpperCase()}` : "");
            return (
              <li key={id} data-drop-device={id}>
                <button
                  type="button"
                  className="nav-item device"
                  aria-current={route.page === "device" && route.id === id ? "page" : undefined}
                  onClick={() => go({ page: "device", id })}
                  title={d.display_name}
                >
                  <span className="nav-icon">
                    <Icon name={deviceIcon(d.info.device_type)} />
                    <span className={dot ? `dot ${dot}` : "dot"} />
                  </span>
                  <span className="nav-label">
                    <span className="device-name">{d.display_name}</span>
                    <span className="device-state">{label}</span>
                  </span>
                </button>
              </li>
            );
          })}
          <li>
            <button type="button" className="nav-item add" onClick={onPair} title={t("nav.addDevice")}>
              <span className="nav-icon">
                <Icon name="plus" />
              </span>
              <span className="nav-label">{t("nav.addDevice")}</span>
            </button>
          </li>
        </ul>
        <h2 className="nav-section">{t("nav.tools")}</h2>
        <ul className="nav-list" data-roving>
          {pages
            .filter((p) => p.place === "tools")
            .map((tool) =>
              entry(
                tool.page,
                tool.label,
                tool.icon,
                tool.page === "notifications" && route.page !== "notifications" ? unread : 0,
              ),
            )}
        </ul>
      </nav>
      <ul className="nav-list footer" data-roving>
        {pages.filter((p) => p.place === "footer").map((f) => entry(f.page, f.label, f.icon))}
      </ul>
    </aside>
  );
}
