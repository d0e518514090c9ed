import { beforeAll, describe, expect, it } from "vitest";
import { LANG_CODES } from "../../src/i18n/languages";
import { loadDict, translator } from "../../src/i18n/translate";
import { readFailure, sayFailure, type About, type FailureKind } from "../../src/ui/failure";

// Every kind of error text the local API returns, as it reaches the window
// (the node's wrappers included), with what the window knows of the call:
// each must come out as a sentence of the UI's language that names the
// device (or, for a failure of this PC's own file, the file), and never as
// the chain itself.
type Names = "device" | "file" | "none";
interface Case {
  raw: string;
  kind: FailureKind;
  remote?: boolean;
  about?: About;
  names: Names;
}

const BEN: About = { device: "desk-ben" };
const FILE: About = { device: "desk-ben", file: "/home/anna/Documents/gone soon.bin" };

const CASES: Case[] = [
  // Reach: no transport got through, the session went, the device did not answer.
  {
    raw: "connection: device 0ABCDEFGHJKMNPQRSTVWXYZ01 is not reachable; tried quic://10.47.0.1:47821: operation timed out after 5s; webrtc://https://rendezvous.vhb.invalid/r: rendezvous unreachable: Could not resolve host: rendezvous.vhb.invalid",
    kind: "unreachable",
    about: BEN,
    names: "device",
  },
  {
    raw: "transport: rendezvous unreachable: Could not resolve host: rendezvous.vhb.invalid",
    kind: "unreachable",
    about: BEN,
    names: "device",
  },
  {
    raw: "connection: no known address for 0ABCDEFGHJKMNPQRSTVWXYZ01",
    kind: "unreachable",
    about: BEN,
    names: "device",
  },
  { raw: "connection: transport: operation timed out after 90s", kind: "unreachable", about: BEN, names: "device" },
  { raw: "transport: io: Connection refused", kind: "unreachable", about: BEN, names: "device" },
  { raw: "session: session closed: stream ended", kind: "lost", about: BEN, names: "device" },
  { raw: "transfer: session: transport: connection closed: idle timeout", kind: "lost", about: BEN, names: "device" },
  { raw: "session: stream truncated before authenticated end", kind: "lost", about: BEN, names: "device" },
  { raw: "timed out waiting for find_device", kind: "timedOut", about: BEN, names: "device" },
  // Grants of the other device.
  {
    raw: "Something went wrong: peer error Unauthorized: find_device: not allowed for this device",
    kind: "notAllowed",
    remote: true,
    about: BEN,
    names: "device",
  },
  {
    raw: "session: peer error Unauthorized: file_browser: not allowed for this device",
    kind: "notAllowed",
    remote: true,
    about: BEN,
    names: "device",
  },
  { raw: "clipboard: not allowed for this device", kind: "notAllowed", about: BEN, names: "device" },
  {
    raw: "session: peer error Unauthorized: nope",
    kind: "notAllowed",
    remote: true,
    about: { ...BEN, feature: "url" },
    names: "device",
  },
  { raw: "session: peer error Unauthorized: nope", kind: "notAllowed", remote: true, about: BEN, names: "device" },
  { raw: "camera: requires confirmation", kind: "asks", about: BEN, names: "device" },
  { raw: "print: not supported on this device", kind: "notSupported", about: BEN, names: "device" },
  {
    raw: "session: peer error NotSupported: this device has no camera",
    kind: "notSupported",
    remote: true,
    about: { ...BEN, feature: "camera" },
    names: "device",
  },
  {
    raw: "print: printing is not available on that device",
    kind: "notSupported",
    about: { ...BEN, feature: "print" },
    names: "device",
  },
  { raw: "not available on that device: no screen locker", kind: "notSupported", about: BEN, names: "device" },
  {
    raw: "this device cannot be locked remotely",
    kind: "notSupported",
    about: { ...BEN, feature: "lock_screen" },
    names: "device",
  },
  // Answers of the other device.
  {
    raw: "Something went wrong: session: peer error Rejected: declined by the user",
    kind: "declined",
    remote: true,
    about: { ...BEN, feature: "file_transfer" },
    names: "device",
  },
  {
    raw: "transfer: rejected by receiver: declined by the user",
    kind: "declined",
    remote: true,
    about: BEN,
    names: "device",
  },
  {
    raw: "declined on the other device",
    kind: "declined",
    remote: true,
    about: { ...BEN, feature: "cert_move" },
    names: "device",
  },
  { raw: "session: peer error Cancelled: stopped", kind: "cancelled", remote: true, about: BEN, names: "device" },
  { raw: "transfer: cancelled", kind: "cancelled", about: BEN, names: "device" },
  { raw: "session: peer error VersionMismatch: ", kind: "version", remote: true, about: BEN, names: "device" },
  {
    raw: "session: peer error BadRequest: no such folder",
    kind: "fileGone",
    remote: true,
    about: BEN,
    names: "device",
  },
  { raw: "session: peer error Internal: something broke", kind: "generic", remote: true, about: BEN, names: "device" },
  {
    raw: "session: peer error Internal: io: Operation not permitted",
    kind: "noAccess",
    remote: true,
    about: BEN,
    names: "device",
  },
  // Room.
  {
    raw: "transfer: session: peer error TooLarge: not enough space: 1610612736 bytes needed, 5242880 bytes free",
    kind: "noRoom",
    remote: true,
    about: BEN,
    names: "device",
  },
  { raw: "not enough space: 67108864 bytes needed, 5242880 bytes free", kind: "noRoom", about: BEN, names: "none" },
  {
    raw: "session: peer error Internal: io: No space left on device",
    kind: "noRoom",
    remote: true,
    about: BEN,
    names: "device",
  },
  { raw: "io: No space left on device", kind: "diskFull", about: FILE, names: "none" },
  { raw: "session: peer error TooLarge: too big", kind: "tooLarge", remote: true, about: FILE, names: "device" },
  { raw: "session: message too large: 20000000", kind: "tooLarge", about: FILE, names: "device" },
  // This PC's files.
  {
    raw: "Something went wrong: transfer: io: /home/anna/Documents/gone soon.bin: No such file or directory",
    kind: "fileGone",
    about: BEN,
    names: "file",
  },
  {
    raw: "transfer: io: /home/anna/Documents/locked.bin: Permission denied",
    kind: "noAccess",
    about: BEN,
    names: "file",
  },
  { raw: "transfer: chunk 3 of file 0 failed verification", kind: "damaged", about: FILE, names: "device" },
  { raw: "transfer: file 0 failed whole-file verification", kind: "damaged", about: FILE, names: "device" },
  { raw: "transfer: unsafe path in manifest: ../x", kind: "generic", about: BEN, names: "device" },
  // Trust.
  {
    raw: "connection: session: peer error Unauthorized: device is not trusted",
    kind: "removedUs",
    remote: true,
    about: BEN,
    names: "device",
  },
  {
    raw: "connection: device 0ABCDEFGHJKMNPQRSTVWXYZ01 is not trusted \u2014 pair it first",
    kind: "notPaired",
    about: BEN,
    names: "device",
  },
  { raw: "connection: device 0ABCDEFGHJKMNPQRSTVWXYZ01 is blocked", kind: "blocked", about: BEN, names: "device" },
  { raw: "unknown device: desk", kind: "unknownDevice", about: BEN, names: "device" },
  { raw: 'trust: no trusted device matches "desk"', kind: "unknownDevice", about: BEN, names: "device" },
  // Organisation policy, here and there.
  { raw: "clipboard is turned off by your organisation's policy", kind: "policy", about: BEN, names: "none" },
  { raw: "report.exe: .exe files are blocked by your organisation", kind: "policy", about: BEN, names: "none" },
  {
    raw: "session: peer error Unauthorized: blocked by the organisation's policy on that device",
    kind: "policy",
    remote: true,
    about: BEN,
    names: "device",
  },
  // An organisation's policy file and enrolment.
  { raw: "signature does not match \u2014 the policy was altered", kind: "policySignature", names: "none" },
  { raw: "this policy was signed by a different organisation", kind: "policySignature", names: "none" },
  { raw: "this policy is older than the one already applied", kind: "policyOlder", names: "none" },
  { raw: "this device is not enrolled in a team", kind: "notEnrolled", names: "none" },
  { raw: "already managed by Acme", kind: "alreadyManaged", names: "none" },
  { raw: "invalid admin key", kind: "adminKey", names: "none" },
  // This PC's own refusals.
  { raw: "the clipboard is empty", kind: "clipEmpty", about: BEN, names: "none" },
  {
    raw: "the clipboard holds content a password manager marked as private (x-kde-passwordManagerHint); it was not sent",
    kind: "clipPrivate",
    about: BEN,
    names: "none",
  },
  { raw: "this computer's clipboard cannot be read here", kind: "clipUnreadable", about: BEN, names: "none" },
  { raw: "the clipboard changed while it was read; try again", kind: "clipChanged", about: BEN, names: "none" },
  { raw: "ra ruda: Ra Ruda is full (200 items); remove some first", kind: "dropFull", about: BEN, names: "none" },
  { raw: "URL is not valid: relative URL without a base", kind: "badLink", about: BEN, names: "none" },
  { raw: "links with embedded credentials are refused", kind: "badLink", about: BEN, names: "none" },
  { raw: "nothing from this transfer was saved, so it cannot be sent again", kind: "nothingSaved", names: "none" },
  { raw: "the agent is shutting down", kind: "shuttingDown", names: "none" },
  { raw: "Camera preview needs the desktop app", kind: "desktopOnly", about: BEN, names: "none" },
  {
    raw: "USB device R58M123 is offline. Re-plug the cable or toggle USB debugging off and on",
    kind: "usbOffline",
    names: "none",
  },
  { raw: "adb did not answer in time (devices)", kind: "usb", names: "none" },
  { raw: "print: print failed: the printer is out of paper", kind: "printFailed", about: FILE, names: "device" },
  { raw: "not a WPA Wi-Fi QR code", kind: "wifiQr", names: "none" },
  { raw: "invalid network name or password", kind: "wifiCreds", names: "none" },
  { raw: "add Ctrl, Alt or Win/Cmd to the shortcut", kind: "shortcutModifier", names: "none" },
  { raw: "invalid shortcut: Ctrl+Foo", kind: "shortcutInvalid", names: "none" },
  { raw: "global shortcut unavailable", kind: "shortcutUnavailable", names: "none" },
  { raw: "no program to open /home/anna/Downloads/a.xyz", kind: "noViewer", about: { file: "a.xyz" }, names: "file" },
  {
    raw: "session: peer error Internal: could not open browser: no program here opens links (xdg-open ended with status 3)",
    kind: "noBrowser",
    remote: true,
    about: { ...BEN, feature: "url" },
    names: "device",
  },
  {
    raw: "could not open browser: no program here opens links (xdg-open ended with status 3)",
    kind: "noBrowser",
    names: "none",
  },
  {
    raw: "no program here opens this file (xdg-open ended with status 3)",
    kind: "noViewer",
    about: { file: "/home/anna/Downloads/a.xyz" },
    names: "file",
  },
  { raw: "connection: session: transport: peer closed: shutting down", kind: "lost", about: BEN, names: "device" },
  { raw: "this device cannot lock its screen", kind: "noLockHere", names: "none" },
  {
    raw: "session: peer error Internal: could not open the link: xdg-open exited with 3",
    kind: "thereLink",
    remote: true,
    about: { ...BEN, feature: "url" },
    names: "device",
  },
  {
    raw: "session: peer error Internal: could not continue: no PDF viewer",
    kind: "thereContinue",
    remote: true,
    about: BEN,
    names: "device",
  },
  { raw: "could not lock: no screen locker", kind: "thereLock", remote: true, about: BEN, names: "device" },
  { raw: "could not ring: no sound device", kind: "thereRing", remote: true, about: BEN, names: "device" },
  { raw: "bad request: missing field `device`", kind: "generic", about: BEN, names: "device" },
  { raw: "bad request: missing field `device`", kind: "generic", names: "none" },
  // Pairing.
  { raw: "pairing: invalid pairing code: Invalid last symbol 121, offset 533.", kind: "pairBadCode", names: "none" },
  { raw: "pairing: unknown or already used pairing code", kind: "pairUnknown", names: "none" },
  { raw: "pairing code expired", kind: "pairExpired", names: "none" },
  { raw: "pairing: host key does not match the scanned QR code (possible MITM)", kind: "pairHostKey", names: "none" },
  { raw: "pairing secret mismatch", kind: "pairSecret", names: "none" },
  { raw: "pairing declined locally", kind: "pairDeclined", names: "none" },
  { raw: "pairing declined by the other device", kind: "pairDeclined", remote: true, names: "none" },
  { raw: "timed out waiting for confirmation", kind: "pairTimeout", names: "none" },
  {
    raw: "pairing: the other device could not save the pairing: io: disk",
    kind: "pairSave",
    remote: true,
    names: "none",
  },
  { raw: "pairing: could not save the pairing: io: Permission denied", kind: "pairSave", names: "none" },
  { raw: "this pairing offer is this device's own: use it on the other device", kind: "pairOwn", names: "none" },
  { raw: "no free pairing code", kind: "pairNoCode", names: "none" },
];

// Marks of a back end chain: its layer prefixes and its codes.
const CHAIN =
  /peer error|\bio: |session: |transport: |connection: |transfer: |pairing: |Unauthorized|Internal|Rejected|TooLarge|not allowed for this device|No such file|Something went wrong/;

describe("every error the local API returns, said in words", () => {
  beforeAll(async () => {
    for (const lang of LANG_CODES) await loadDict(lang);
  });

  it("covers every kind", () => {
    const kinds: FailureKind[] = [
      "generic",
      "notAllowed",
      "asks",
      "notSupported",
      "declined",
      "unreachable",
      "lost",
      "timedOut",
      "noRoom",
      "diskFull",
      "fileGone",
      "noAccess",
      "notPaired",
      "removedUs",
      "blocked",
      "unknownDevice",
      "tooLarge",
      "policy",
      "policySignature",
      "policyOlder",
      "notEnrolled",
      "alreadyManaged",
      "adminKey",
      "damaged",
      "cancelled",
      "version",
      "clipEmpty",
      "clipPrivate",
      "clipUnreadable",
      "clipChanged",
      "dropFull",
      "badLink",
      "nothingSaved",
      "shuttingDown",
      "desktopOnly",
      "usbOffline",
      "usb",
      "printFailed",
      "wifiQr",
      "wifiCreds",
      "shortcutModifier",
      "shortcutInvalid",
      "shortcutUnavailable",
      "noViewer",
      "noBrowser",
      "noLockHere",
      "thereLink",
      "thereContinue",
      "thereLock",
      "thereRing",
      "pairBadCode",
      "pairUnknown",
      "pairExpired",
      "pairHostKey",
      "pairSecret",
      "pairDeclined",
      "pairTimeout",
      "pairSave",
      "pairOwn",
      "pairNoCode",
    ];
    expect(new Set(CASES.map((c) => c.kind))).toEqual(new Set(kinds));
  });

  it.each(CASES)("$raw reads as $kind", (c) => {
    const reading = readFailure(c.raw);
    expect(reading.kind).toBe(c.kind);
    expect(reading.remote).toBe(c.remote ?? false);
  });

  it.each(LANG_CODES)("%s: each is a sentence of its own that names what it concerns", (lang) => {
    const t = translator(lang);
    for (const c of CASES) {
      const said = sayFailure(t, c.raw, c.about);
      const where = `${lang} ${c.raw}`;
      expect([where, CHAIN.test(said.text)]).toEqual([where, false]);
      expect([where, said.text.includes(c.raw)]).toEqual([where, false]);
      expect([where, said.detail]).toEqual([where, c.raw]);
      if (c.names === "device") expect([where, said.text.includes("desk-ben")]).toEqual([where, true]);
      if (c.names === "file") {
        expect([where, said.text.includes(c.about?.file?.split("/").pop() ?? "")]).toEqual([where, true]);
      }
      // Placeholders are all filled.
      expect([where, /\{[A-Za-z0-9_|:#]+\}/.test(said.text)]).toEqual([where, false]);
    }
  });

  it("says the room the other device lacks, and the capability a refusal names", () => {
    const t = translator("en");
    const room =
      "transfer: session: peer error TooLarge: not enough space: 1610612736 bytes needed, 5242880 bytes free";
    expect(sayFailure(t, room, BEN).text).toBe(
      "desk-ben does not have room for 1.5 GB. Free some space on it and try again.",
    );
    expect(
      sayFailure(t, "Something went wrong: peer error Unauthorized: find_device: not allowed for this device", BEN)
        .text,
    ).toBe("desk-ben has not allowed “Find device”. On desk-ben, allow it under Permissions.");
    expect(
      sayFailure(t, "session: peer error Rejected: declined by the user", { ...BEN, feature: "file_transfer" }).text,
    ).toBe("desk-ben declined the files.");
    expect(sayFailure(t, "pairing: invalid pairing code: Invalid last symbol 121, offset 533.").text).toBe(
      "That pairing code or link is not right. Check it, or make a new one on the other device.",
    );
    expect(sayFailure(t, "not enough space: 67108864 bytes needed, 5242880 bytes free", BEN).text).toBe(
      "This PC does not have room for 64.0 MB. Free some space and try again.",
    );
    const ko = translator("ko");
    expect(sayFailure(ko, "pairing: invalid pairing code: Invalid last symbol 121, offset 533.").text).not.toMatch(
      /[A-Za-z]{4,}/,
    );
  });

  it("keeps a name that reads right to left to itself, and drops direction controls from it", () => {
    const t = translator("en");
    const said = sayFailure(t, "transport: io: Connection refused", { device: "\u05d3\u05e0\u05d4\u202e-pc" });
    expect(said.text.startsWith("\u2068\u05d3\u05e0\u05d4-pc\u2069 is not reachable")).toBe(true);
    const file = sayFailure(t, "transfer: io: /d/report\u202efdp.exe: No such file or directory", {
      device: "desk-ben",
    });
    expect(file.text).toBe("reportfdp.exe is no longer there. It may have been moved or deleted.");
  });

  it("an error that is no text is said all the same, its text behind Details", () => {
    const t = translator("en");
    expect(sayFailure(t, new Error("transport: io: Connection refused"), BEN)).toEqual({
      text: "desk-ben is not reachable. It may be off or on another network.",
      detail: "transport: io: Connection refused",
    });
    expect(sayFailure(t, { code: 7 }).text).toBe("That did not work. Try again.");
  });
});
