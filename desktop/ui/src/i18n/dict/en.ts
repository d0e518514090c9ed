// English: the fallback for every missing text. A view adds its keys here
// and to the other eleven dictionaries at once; the parity test holds them to
// one set of keys and placeholders.
import { texts as palette } from "../areas/palette/en";
import { texts as pairing } from "../areas/pairing/en";
import { texts as device } from "../areas/device/en";
import { texts as control } from "../areas/control/en";
import { texts as files } from "../areas/files/en";
import { texts as history } from "../areas/history/en";
import { texts as settings } from "../areas/settings/en";
import { texts as pages } from "../areas/pages/en";
import { texts as failure } from "../areas/failure/en";

export const messages = {
  "app.name": "Vantler",
  "demo.banner": "Demo data — this is a browser preview of the UI. Real connections only work in the desktop app.",
  "promo.text": "Discover more apps and games from the makers of Vantler",

  "nav.devices": "My devices",
  "nav.addDevice": "Add device",
  "nav.myDrop": "Ra Ruda",
  "nav.activity": "Activity",
  "nav.settings": "Settings",
  "nav.tools": "Tools",
  "nav.search": "Search",
  "nav.notifications": "Phone notifications",
  "nav.snippets": "Snippets & clipboard",
  "nav.sync": "Folder sync",
  "nav.links": "Send by link",
  "nav.edge": "Screen crossing",
  "nav.ai": "AI assistant",
  "nav.history": "History",
  "nav.quickActions": "Quick actions",

  "state.CONNECTED": "Connected",
  "state.CONNECTING": "Connecting",
  "state.AUTHENTICATING": "Verifying",
  "state.RECONNECTING": "Reconnecting",
  "state.DISCONNECTED": "Offline",
  "state.BLOCKED": "Blocked",
  "state.DISCOVERING": "Looking",
  "state.PAIRING": "Pairing",

  "welcome.title": "Welcome to Vantler",
  "welcome.body":
    "Connect your phone. No account, no password.\nScan the QR code and check that both screens show the same number.",
  "welcome.cta": "Show QR code",
  "welcome.step1": "Open Vantler on your phone",
  "welcome.step2": "Scan the QR code",
  "welcome.step3": "Check the 6-digit code and approve",

  "time.never": "never",
  "time.now": "just now",
  "time.min": "{n} min ago",
  "time.hour": "{n} h ago",
  "time.day": "{n} d ago",
  "ui.cancel": "Cancel",
  "ui.close": "Close",
  "ui.copy": "Copy",
  "ui.copied": "Copied",
  "ui.loading": "Loading…",
  "ui.skip": "Skip to content",
  "theme.system": "System",
  "theme.light": "Light",
  "theme.dark": "Dark",
  "settings.theme": "Theme",
  "settings.language": "Language",
  "settings.langSystem": "System default ({name})",

  "act.url": "Link from {from}: {url}",
  "act.clip": "Clipboard ({kind}) from {from}",
  "act.drop": "{n|one:# item|other:# items} into Ra Ruda from {from}",
  "act.continue": "Continue from {from}",
  "act.paired": "Paired with {name}",
  "act.recv": "Received {n|one:# file|other:# files} from {from}",
  "act.notify": "Notification from {from}: {app} {title}",
  "act.served": "{from} downloaded {path}",
  "act.cert": "Certificate from {from} installed: {subject} ({ca})",
  "act.backup": "Photo backup from {from}: {saved} new, {skipped} already there",
  "act.find": "{from} looked for this PC",
  "act.sync":
    "Synced “{folder}” with {from}: {sent} sent, {received} received, {conflicts|one:# conflict|other:# conflicts}",
  "act.syncIn":
    "{from} synced “{folder}”: {sent} sent, {received} received, {conflicts|one:# conflict|other:# conflicts}",
  "act.snippets": "{n|one:# snippet|other:# snippets} synced with {from}",
  "act.locked": "Screen locked ({reason})",
  "act.lockedBy": "{from} locked this PC",
  "act.searched": "{from} searched shared folders ({n|one:# result|other:# results})",
  "act.refused": "{from} asked for “{feature}”; this PC did not do it",

  "edge.ended": "Screen-edge crossing ended.",
  "cert.received": "Certificate received: {subject} ({ca})",
  "cert.receivedAlready": "Certificate already installed: {subject} ({ca})",
  "sync.conflictsToast": "{n|one:# conflict|other:# conflicts} while syncing “{folder}” — both versions were kept",
  "confirm.paired": "{name} is connected",
  // Texts of the interface's list that no view shows.
  "pair.orLink": "Or copy the link and open it on the other device",
  "device.advanced": "Advanced",
  "device.soon": "Coming soon",
  "adv.notification": "See and answer this device's notifications",
  "adv.remote_input": "Control this device's pointer and keyboard",
  "adv.camera": "Use this device's camera",
  "adv.file_browser": "Browse this device's shared folders",
  "settings.quick": "Quick actions",
  "edge.hint": "Choose the PC and the edge of this screen that leads to it",
  "hist.duration": "Duration",

  ...palette,
  ...pairing,
  ...device,
  ...control,
  ...files,
  ...history,
  ...settings,
  ...pages,
  ...failure,
} satisfies Record<string, string>;

// The dictionary as every language's: looked up by any text.
export const en: Readonly<Record<string, string>> = messages;
