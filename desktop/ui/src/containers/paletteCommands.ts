import type { NodeState, SendRequest } from "../types";
import { PAGES } from "../state/routes";
import type { Route, SettingsTab } from "../types";
import type { TransferRow } from "../types";
import type { Lang, LangPref } from "../i18n/languages";
import type { MessageKey, TFunc } from "../i18n/translate";
import { deviceIcon } from "../ui";
import type { Group, PaletteCommand } from "../components/palette";

export interface CommandInputs {
  t: TFunc;
  lang: Lang;
  setLang: (pref: LangPref) => void;
  state: NodeState;
  go: (route: Route) => void;
  openPair: () => void;
  openSend: (request: SendRequest, target?: string) => void;
  setTransfers: (update: (rows: TransferRow[]) => TransferRow[]) => void;
  sendFiles: (device: string, paths: string[]) => Promise<boolean>;
  toast: (text: string, error?: boolean) => void;
  // The node's and the shell's calls beyond navigation and sends.
  calls: {
    pickFiles: () => Promise<string[]>;
    pickFolder: () => Promise<string | null>;
    revealPath: (path: string) => Promise<unknown>;
    sendClipboard: (device: string) => Promise<unknown>;
    testNotification: () => Promise<void>;
  };
}

export const GROUP_KEYS: Record<Group, MessageKey> = {
  actions: "pal.g.actions",
  devices: "pal.g.devices",
  nav: "pal.g.nav",
  settings: "pal.g.settings",
};

// The pages the palette goes to, from the one route table.
const NAV = PAGES.flatMap((p) =>
  p.palette
    ? [
        {
          id: `nav.${p.page}`,
          page: p.page,
          key: p.palette.label ?? p.label,
          icon: p.icon,
          keywords: p.palette.keywords,
        },
      ]
    : [],
);

const TABS: SettingsTab[] = ["general", "files", "security", "about"];
const LANGUAGE_CHOICES: { lang: Lang; name: string }[] = [
  { lang: "ko", name: "한국어" },
  { lang: "en", name: "English" },
];

// Every command the palette offers, in the order it lists them.
export function buildCommands(inp: CommandInputs): PaletteCommand[] {
  const { t, state } = inp;
  const list: PaletteCommand[] = [];
  const add = (
    group: Group,
    id: string,
    title: string,
    icon: string,
    run: PaletteCommand["run"],
    keywords?: string,
    subtitle?: string,
  ) => list.push({ id, group, groupTitle: t(GROUP_KEYS[group]), title, icon, run, keywords, subtitle });

  const sendPicked = async (target?: string) => {
    const paths = await inp.calls.pickFiles();
    if (paths.length === 0) return;
    if (target) await inp.sendFiles(target, paths);
    else inp.openSend({ paths, clipboard: false });
  };

  add(
    "actions",
    "act.sendFiles",
    t("pal.sendFiles"),
    "upload",
    () => sendPicked(),
    "upload share transfer 파일 보내기 전송",
  );
  add(
    "actions",
    "act.sendFolder",
    t("pal.sendFolder"),
    "folder",
    async () => {
      const folder = await inp.calls.pickFolder();
      if (folder) inp.openSend({ paths: [folder], clipboard: false });
    },
    "directory 폴더",
  );
  add(
    "actions",
    "act.sendClip",
    t("pal.sendClip"),
    "clipboard",
    () => inp.openSend({ paths: [], clipboard: true }),
    "paste copy 클립보드",
  );
  add("actions", "act.pair", t("pal.pair"), "plus", () => inp.openPair(), "qr add connect new device 기기 추가 연결");
  add(
    "actions",
    "act.history",
    t("pal.history"),
    "clock",
    () => inp.go({ page: "history" }),
    "transfers log recent 기록 내역",
  );
  add(
    "actions",
    "act.received",
    t("pal.received"),
    "download",
    () => inp.calls.revealPath(state.download_dir),
    "downloads folder 받은 파일 다운로드",
  );
  add(
    "actions",
    "act.clearDock",
    t("pal.clearDock"),
    "check",
    () => inp.setTransfers((rows) => rows.filter((r) => r.status === "active")),
    "transfers dock finished",
  );
  add(
    "actions",
    "act.testNotify",
    t("pal.testNotify"),
    "bell",
    async () => {
      await inp.calls.testNotification();
      inp.toast(t("shell.testSent"));
    },
    "notification toast 알림",
  );

  for (const d of state.devices) {
    if (d.blocked) continue;
    const id = d.info.device_id;
    const name = d.display_name;
    add(
      "devices",
      `dev.open.${id}`,
      t("pal.openDevice", { name }),
      deviceIcon(d.info.device_type),
      () => inp.go({ page: "device", id }),
      undefined,
      t(`state.${d.state}`),
    );
    add("devices", `dev.files.${id}`, t("pal.filesTo", { name }), "upload", () => sendPicked(id), "send upload");
    add(
      "devices",
      `dev.clip.${id}`,
      t("pal.clipTo", { name }),
      "clipboard",
      async () => {
        await inp.calls.sendClipboard(id);
        inp.toast(t("quick.sentClip", { name }));
      },
      "paste copy",
    );
  }

  for (const n of NAV) {
    add("nav", n.id, t("pal.goTo", { name: t(n.key) }), n.icon, () => inp.go({ page: n.page }), n.keywords);
  }

  for (const tab of TABS) {
    add(
      "settings",
      `set.${tab}`,
      `${t("nav.settings")}: ${t(`settings.tab.${tab}`)}`,
      "settings",
      () => inp.go({ page: "settings", tab }),
      "preferences options 설정",
    );
  }
  add(
    "settings",
    "set.shortcut",
    t("pal.shortcutSettings"),
    "key",
    () => inp.go({ page: "settings", tab: "general" }),
    "hotkey keyboard global 단축키 알림 notification",
  );
  // Korean and English switch to each other; from any third language both are offered.
  for (const choice of LANGUAGE_CHOICES) {
    if (choice.lang === inp.lang) continue;
    add(
      "settings",
      `set.lang.${choice.lang}`,
      t("pal.lang", { name: choice.name }),
      "monitor",
      () => inp.setLang(choice.lang),
      "language 언어",
    );
  }
  return list;
}

// The two searches that carry the typed text to another page.
export function dynamicCommands(inp: Pick<CommandInputs, "t" | "go">, query: string): PaletteCommand[] {
  const q = query.trim();
  if (q === "") return [];
  const groupTitle = inp.t(GROUP_KEYS.actions);
  return [
    {
      id: "dyn.history",
      group: "actions",
      groupTitle,
      icon: "clock",
      title: inp.t("pal.searchHistory", { q }),
      run: () => inp.go({ page: "history", q }),
    },
    {
      id: "dyn.files",
      group: "actions",
      groupTitle,
      icon: "search",
      title: inp.t("pal.searchDevices", { q }),
      run: () => inp.go({ page: "search", q }),
    },
  ];
}
