import { Sidebar } from "../components/frame/Sidebar";
import { selectUnread } from "../state/ducks/inbox";
import { selectShownRoute } from "../state/ducks/nav";
import { selectNode } from "../state/ducks/node";
import { PAGES } from "../state/routes";
import { useSelector } from "../state/store";
import { useNavActions } from "./nav";

// The sidebar: the devices, the pages of the route table, the unread count
// (none while the notifications page shows).
export function SidebarContainer() {
  const state = useSelector(selectNode);
  const route = useSelector(selectShownRoute);
  const unread = useSelector(selectUnread);
  const nav = useNavActions();
  if (!state) return null;
  return (
    <Sidebar
      state={state}
      route={route}
      go={nav.go}
      unread={route.page === "notifications" ? 0 : unread}
      onPair={nav.openPair}
      onPalette={nav.openPalette}
      pages={PAGES}
    />
  );
}
