import type { ComponentType } from "react";
import { DevicePageContainer } from "../containers/DevicePage";
import { SyncPageContainer } from "../containers/SyncPage";
import { WelcomePageContainer } from "../containers/WelcomePage";
import type { Page } from "../types";
import { later } from "./later";

// Which container renders each page of the route table (state/routes.ts).
// What the first page does not show comes in a script of its own, loaded
// after that page is painted.
export const PAGE_CONTAINERS: Record<Page, ComponentType> = {
  welcome: WelcomePageContainer,
  device: DevicePageContainer,
  sync: SyncPageContainer,
  search: later(() => import("../containers/SearchPage").then((m) => m.SearchPageContainer)),
  snippets: later(() => import("../containers/SnippetsPage").then((m) => m.SnippetsPageContainer)),
  notifications: later(() => import("../containers/NotificationsPage").then((m) => m.NotificationsPageContainer)),
  ai: later(() => import("../containers/AiPage").then((m) => m.AiPageContainer)),
  links: later(() => import("../containers/LinksPage").then((m) => m.LinksPageContainer)),
  edge: later(() => import("../containers/EdgePage").then((m) => m.EdgePageContainer)),
  drop: later(() => import("../containers/DropPage").then((m) => m.DropPageContainer)),
  activity: later(() => import("../containers/ActivityPage").then((m) => m.ActivityPageContainer)),
  history: later(() => import("../containers/HistoryPage").then((m) => m.HistoryPageContainer)),
  settings: later(() => import("../containers/SettingsPage").then((m) => m.SettingsPageContainer)),
};
