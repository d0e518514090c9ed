import { errorText } from "../client";
import type { Capability } from "../types";
import { CAPABILITIES } from "../types";
import { runtimeKey, type MessageKey, type TFunc } from "../i18n/translate";
import { isolate } from "./bidi";
import { baseName, formatSize } from "./format";

// The one place where a failure becomes what a person reads. The local API's
// error texts stay what they are (peers, scripts and tests rely on them):
// here each is read for its kind, whether the other device reported it, and
// what it names, and said as a sentence in the UI's language that names the
// device or the file and says what to do. The text itself goes behind
// "Details".

// What the failure concerns, as the view that asked knows it.
export interface About {
  // The device's display name.
  device?: string;
  // The file's name (or its path: its last part is named).
  file?: string;
  // What the device was asked to do.
  feature?: Capability;
}

// A failure as said: the sentence, and the back end's text behind it.
export interface Said {
  text: string;
  detail: string | null;
}

export type FailureKind =
  | "generic"
  | "notAllowed"
  | "asks"
  | "notSupported"
  | "declined"
  | "unreachable"
  | "lost"
  | "timedOut"
  | "noRoom"
  | "diskFull"
  | "fileGone"
  | "noAccess"
  | "notPaired"
  | "removedUs"
  | "blocked"
  | "unknownDevice"
  | "tooLarge"
  | "policy"
  | "policySignature"
  | "policyOlder"
  | "notEnrolled"
  | "alreadyManaged"
  | "adminKey"
  | "damaged"
  | "cancelled"
  | "version"
  | "clipEmpty"
  | "clipPrivate"
  | "clipUnreadable"
  | "clipChanged"
  | "dropFull"
  | "badLink"
  | "nothingSaved"
  | "shuttingDown"
  | "desktopOnly"
  | "usbOffline"
  | "usb"
  | "printFailed"
  | "wifiQr"
  | "wifiCreds"
  | "shortcutModifier"
  | "shortcutInvalid"
  | "shortcutUnavailable"
  | "noViewer"
  | "noBrowser"
  | "noLockHere"
  | "thereLink"
  | "thereContinue"
  | "thereLock"
  | "thereRing"
  | "pairBadCode"
  | "pairUnknown"
  | "pairExpired"
  | "pairHostKey"
  | "pairSecret"
  | "pairDeclined"
  | "pairTimeout"
  | "pairSave"
  | "pairOwn"
  | "pairNoCode";

// What the text says, read.
export interface Reading {
  kind: FailureKind;
  // The other device reported it (a peer's error, a receiver's refusal).
  remote: boolean;
  // The capability the text names, when it names one.
  cap?: Capability;
  // The path or name the text names, when it names one.
  file?: string;
  // A byte count the text names (the room a refusal asked for).
  bytes?: number;
}

// The wrappers a text passes through on its way up: each names the layer it
// came through, none says what failed.
const LAYERS = [
  "Something went wrong: ",
  "session: ",
  "transport: ",
  "connection: ",
  "transfer: ",
  "ra ruda: ",
  "print: ",
  "pairing: ",
  "identity: ",
  "trust: ",
];

const isCapability = (name: string): name is Capability => (CAPABILITIES as readonly string[]).includes(name);

// The path an "io: <path>: <system text>" names, if any.
function ioPath(text: string): string | undefined {
  const m = /(?:^|: )io: (.+): [^:]+$/.exec(text);
  return m ? m[1] : undefined;
}

// Reads a local API error text.
export function readFailure(raw: string): Reading {
  let rest = raw.trim();
  let remote = false;
  let code: string | null = null;
  for (;;) {
    const peer = /^peer error ([A-Za-z]+)(?:: ?|$)/.exec(rest);
    if (peer) {
      remote = true;
      code = peer[1];
      rest = rest.slice(peer[0].length);
      continue;
    }
    if (rest.startsWith("rejected by receiver: ")) {
      remote = true;
      code = code ?? "Rejected";
      rest = rest.slice("rejected by receiver: ".length);
      continue;
    }
    const layer = LAYERS.find((l) => rest.startsWith(l));
    if (!layer) break;
    rest = rest.slice(layer.length);
  }
  const lower = rest.toLowerCase();
  const file = ioPath(rest) ?? ioPath(raw);
  const got = (kind: FailureKind, extra: Partial<Reading> = {}): Reading => ({ kind, remote, ...extra });

  // Pairing: its texts are its own.
  if (rest.startsWith("invalid pairing code")) return got("pairBadCode");
  if (rest === "unknown or already used pairing code") return got("pairUnknown");
  if (rest === "pairing code expired") return got("pairExpired");
  if (rest.startsWith("host key does not match")) return got("pairHostKey");
  if (rest === "pairing secret mismatch") return got("pairSecret");
  if (rest.startsWith("pairing declined"))
    return got("pairDeclined", { remote: remote || rest.endsWith("other device") });
  if (rest === "timed out waiting for confirmation") return got("pairTimeout");
  if (rest.startsWith("the other device could not save the pairing")) return got("pairSave", { remote: true });
  if (rest.startsWith("could not save the pairing")) return got("pairSave");
  if (rest.startsWith("this pairing offer is this device's own")) return got("pairOwn");
  if (rest === "no free pairing code") return got("pairNoCode");

  // A capability refused: "<cap>: not allowed for this device" and its kin.
  const refused =
    /^([a-z_]+)(: not allowed for this device|: not supported on this device|: requires confirmation| is turned off by your organisation's policy)/.exec(
      rest,
    );
  if (refused && isCapability(refused[1])) {
    const cap = refused[1];
    const why = refused[2];
    if (why.includes("organisation")) return got("policy", { cap });
    if (why.includes("not allowed")) return got("notAllowed", { cap });
    if (why.includes("not supported")) return got("notSupported", { cap });
    return got("asks", { cap });
  }
  // An organisation's policy file and enrolment.
  if (/signature does not match|invalid signature|signed by a different organisation/.test(lower)) {
    return got("policySignature");
  }
  if (lower.startsWith("this policy is older")) return got("policyOlder");
  if (lower.startsWith("this device is not enrolled")) return got("notEnrolled");
  if (lower.startsWith("already managed by")) return got("alreadyManaged");
  if (lower === "invalid admin key") return got("adminKey");
  if (lower.includes("organisation")) return got("policy");

  // Trust: this PC does not know the device, or the device no longer knows this PC.
  if (/removed this (pc|device)/.test(lower)) return got("removedUs", { remote: true });
  if (remote && lower.includes("not trusted")) return got("removedUs");
  if (/^device .* is not trusted/.test(rest)) return got("notPaired");
  if (/^device .* is blocked$/.test(rest)) return got("blocked");
  if (/^unknown device/.test(rest) || rest.startsWith("no trusted device matches")) return got("unknownDevice");

  // Room.
  const need = /(\d+) bytes needed|needs? (\d+) bytes/.exec(rest);
  if (/not enough (free )?(space|room)|no room|does not have room/.test(lower)) {
    return got("noRoom", need ? { bytes: Number(need[1] ?? need[2]) } : {});
  }
  if (/no space left on device|disk full|disk is full/.test(lower)) return got(remote ? "noRoom" : "diskFull");

  // Reach.
  if (
    /not reachable|unreachable|no known address|could not resolve host|network is unreachable|no route to host|connection refused|timed out after|host is down/.test(
      lower,
    )
  ) {
    return got("unreachable");
  }
  if (
    /^(connection closed|session closed)|peer closed|stream truncated|connection reset|broken pipe|stream ended/.test(
      lower,
    )
  ) {
    return got("lost");
  }

  // Files.
  if (/no such file or directory|no such folder|not found|no longer there/.test(lower))
    return got("fileGone", { file });
  if (/permission denied|operation not permitted|read-only file system|access denied/.test(lower)) {
    return got("noAccess", { file });
  }
  if (/failed (whole-file )?verification/.test(lower)) return got("damaged");
  if (code === "TooLarge" || /too large|larger than/.test(lower)) return got("tooLarge");

  // Answers of the other device.
  if (code === "Rejected" || /declined/.test(lower)) return got("declined", { remote: true });
  if (code === "Cancelled" || lower === "cancelled" || lower === "operation cancelled") return got("cancelled");
  if (code === "VersionMismatch") return got("version");
  if (/could not open browser|no program here opens links|no browser/.test(lower)) return got("noBrowser");
  if (/no (program|viewer|application)( here)? (to open|opens|for)/.test(lower)) return got("noViewer");
  if (!remote && /^this (device|pc) cannot lock its screen/.test(lower)) return got("noLockHere");
  // What the other device took but could not carry out.
  if (lower.startsWith("could not open the link")) return got("thereLink", { remote: true });
  if (lower.startsWith("could not continue")) return got("thereContinue", { remote: true });
  if (lower.startsWith("could not lock")) return got("thereLock", { remote: true });
  if (lower.startsWith("could not ring")) return got("thereRing", { remote: true });
  if (
    code === "NotSupported" ||
    /not available on that device|not implemented|not supported|cannot be locked|cannot lock|no camera|printing is not available|cannot reply/.test(
      lower,
    )
  ) {
    return got("notSupported");
  }
  if (code === "Unauthorized") return got("notAllowed");

  // This PC's own refusals.
  if (lower === "the clipboard is empty") return got("clipEmpty");
  if (lower.includes("password manager")) return got("clipPrivate");
  if (lower.includes("clipboard cannot be read")) return got("clipUnreadable");
  if (lower.includes("clipboard changed while it was read")) return got("clipChanged");
  if (rest.startsWith("Ra Ruda is full")) return got("dropFull");
  if (/^url is not valid|links with embedded credentials|invalid (international )?domain/.test(lower))
    return got("badLink");
  if (lower.startsWith("nothing from this transfer was saved")) return got("nothingSaved");
  if (/shutting down|node is stopping/.test(lower)) return got("shuttingDown");
  if (lower.includes("needs the desktop app")) return got("desktopOnly");
  if (/^usb device .* is offline/.test(lower)) return got("usbOffline");
  if (/\badb\b/.test(lower)) return got("usb");
  if (lower.startsWith("print failed")) return got("printFailed");
  if (lower === "not a wpa wi-fi qr code") return got("wifiQr");
  if (lower === "invalid network name or password" || lower.includes("secrets were required")) return got("wifiCreds");
  if (lower.startsWith("add ctrl, alt or win")) return got("shortcutModifier");
  if (lower.startsWith("invalid shortcut")) return got("shortcutInvalid");
  if (/^global shortcut (unavailable|not registered)/.test(lower)) return got("shortcutUnavailable");
  if (/timed out/.test(lower)) return got("timedOut");
  return got("generic");
}

// What each kind says, by whether the other device reported it. A kind
// whose sentence names the device has a form for when none is known.
const SENTENCES: Record<FailureKind, { here: MessageKey; there?: MessageKey }> = {
  generic: { here: "fail.generic", there: "fail.genericThere" },
  notAllowed: { here: "fail.notAllowed" },
  asks: { here: "fail.asks" },
  notSupported: { here: "fail.notSupported" },
  declined: { here: "fail.declined" },
  unreachable: { here: "fail.unreachable" },
  lost: { here: "fail.lost" },
  timedOut: { here: "fail.timedOut" },
  noRoom: { here: "fail.diskFull", there: "fail.diskFullThere" },
  diskFull: { here: "fail.diskFull", there: "fail.diskFullThere" },
  fileGone: { here: "fail.fileGone", there: "fail.fileGoneThere" },
  noAccess: { here: "fail.noAccess", there: "fail.noAccessThere" },
  notPaired: { here: "fail.notPaired" },
  removedUs: { here: "fail.removedUs" },
  blocked: { here: "fail.blocked" },
  unknownDevice: { here: "fail.unknownDevice" },
  tooLarge: { here: "fail.tooLarge" },
  policy: { here: "fail.policy", there: "fail.policyThere" },
  policySignature: { here: "fail.policySignature" },
  policyOlder: { here: "fail.policyOlder" },
  notEnrolled: { here: "fail.notEnrolled" },
  alreadyManaged: { here: "fail.alreadyManaged" },
  adminKey: { here: "fail.adminKey" },
  damaged: { here: "fail.damaged" },
  cancelled: { here: "fail.cancelled" },
  version: { here: "fail.version" },
  clipEmpty: { here: "fail.clipEmpty" },
  clipPrivate: { here: "fail.clipPrivate" },
  clipUnreadable: { here: "fail.clipUnreadable" },
  clipChanged: { here: "fail.clipChanged" },
  dropFull: { here: "fail.dropFull" },
  badLink: { here: "fail.badLink" },
  nothingSaved: { here: "hist.nothingSaved" },
  shuttingDown: { here: "fail.shuttingDown" },
  desktopOnly: { here: "fail.desktopOnly" },
  usbOffline: { here: "fail.usbOffline" },
  usb: { here: "fail.usb" },
  printFailed: { here: "fail.printFailed" },
  wifiQr: { here: "fail.wifiQr" },
  wifiCreds: { here: "fail.wifiCreds" },
  shortcutModifier: { here: "fail.shortcutModifier" },
  shortcutInvalid: { here: "fail.shortcutInvalid" },
  shortcutUnavailable: { here: "fail.shortcutUnavailable" },
  noViewer: { here: "fail.noViewer" },
  noBrowser: { here: "fail.noBrowserHere", there: "fail.noBrowser" },
  noLockHere: { here: "fail.noLockHere" },
  thereLink: { here: "fail.thereLink" },
  thereContinue: { here: "fail.thereContinue" },
  thereLock: { here: "fail.thereLock" },
  thereRing: { here: "fail.thereRing" },
  pairBadCode: { here: "fail.pairBadCode" },
  pairUnknown: { here: "fail.pairUnknown" },
  pairExpired: { here: "fail.pairExpired" },
  pairHostKey: { here: "fail.pairHostKey" },
  pairSecret: { here: "fail.pairSecret" },
  pairDeclined: { here: "fail.pairDeclined", there: "fail.pairDeclinedThere" },
  pairTimeout: { here: "fail.pairTimeout" },
  pairSave: { here: "fail.pairSave", there: "fail.pairSaveThere" },
  pairOwn: { here: "fail.pairOwn" },
  pairNoCode: { here: "fail.pairNoCode" },
};

// The sentences of a refusal when neither the text nor the view says what
// was refused.
const ANY_FEATURE: Partial<Record<FailureKind, MessageKey>> = {
  notAllowed: "fail.notAllowedAny",
  asks: "fail.asksAny",
  notSupported: "fail.notSupportedAny",
  declined: "fail.declinedAny",
};

// The first letter in capitals, in the UI's language: a fallback name
// ("the other device") may open the sentence.
function upperFirst(text: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return head.toLocaleUpperCase() + text.slice(head.length);
}

// The sentence for a reading, about what the view knows.
export function sayReading(t: TFunc, reading: Reading, about: About = {}): string {
  const sentence = SENTENCES[reading.kind];
  const device = about.device ? isolate(about.device) : t("fail.otherDevice");
  const named = about.file ?? reading.file;
  const file = named ? isolate(baseName(named)) : t("fail.thatFile");
  const cap = reading.cap ?? about.feature;
  const vars: Record<string, string> = { device, file };
  let key = reading.remote && sentence.there ? sentence.there : sentence.here;
  // A refusal names what was refused when the text or the view knows it.
  const anyForm = ANY_FEATURE[reading.kind];
  if (anyForm) {
    if (cap) vars.feature = t(runtimeKey(`cap.${cap}`));
    else key = anyForm;
  }
  // The generic sentence names the device whenever one is known.
  if (reading.kind === "generic") key = about.device ? "fail.genericThere" : "fail.generic";
  if (reading.kind === "declined" && cap === "file_transfer") key = "fail.declinedFiles";
  if (reading.kind === "noRoom" && reading.bytes !== undefined) {
    key = reading.remote ? "fail.noRoom" : "fail.noRoomHere";
    vars.size = formatSize(reading.bytes);
  }
  const text = t(key, vars);
  // Only a fallback name in lower case opens a sentence with a small
  // letter; a device's own name stays as it is written.
  const fallback = [about.device ? null : device, named ? null : file].find((f) => f && text.startsWith(f));
  return fallback ? upperFirst(text) : text;
}

// A failure as said: any rejection's text read and put into words.
export function sayFailure(t: TFunc, failure: unknown, about: About = {}): Said {
  const detail = errorText(failure);
  return { text: sayReading(t, readFailure(detail), about), detail: detail.trim() === "" ? null : detail };
}
