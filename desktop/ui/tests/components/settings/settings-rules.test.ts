import { describe, expect, it } from "vitest";
import keyTable from "../../../../../testdata/shortcut-keys.tsv?raw";
import type { Policy } from "../../../src/types";
import { translator } from "../../../src/i18n/translate";
import { acceleratorFromKey, formatAccelerator } from "../../../src/components/settings/accelerator";
import { clipCategory, parseSignedPolicy, policyLines } from "../../../src/components/settings/policy";
import { graceText } from "../../../src/components/settings/WalkAwayLockCard";
import { shortKey } from "../../../src/components/settings/OrganisationCard";
import { wifiInputValid } from "../../../src/components/settings/HotspotJoinCard";

const t = translator("en");

describe("clipboard rule names", () => {
  it.each([
    ["Credit-Card", "card"],
    ["카드번호", "card"],
    ["iban", null],
    [" Kr-Phone ", "kr_phone"],
    ["e mail", "email"],
    ["KR_RRN", "kr_rrn"],
    ["주민번호", "kr_rrn"],
    ["payment card", "card"],
    ["PAN", "card"],
    ["email", "email"],
    ["constructor", null],
    ["", null],
  ])("%j is %j", (rule, category) => expect(clipCategory(rule)).toBe(category));
});

const POLICY: Policy = {
  organization: null,
  disabled_capabilities: [],
  max_file_bytes: null,
  blocked_extensions: [],
  allowed_extensions: [],
  clipboard_block: [],
  lan_only: false,
  audit_required: false,
  allowed_fingerprints: [],
};

describe("policy lines", () => {
  it("a policy that restricts nothing has no lines; a size of 0 is no limit", () => {
    expect(policyLines(t, POLICY)).toEqual([]);
    expect(policyLines(t, { ...POLICY, max_file_bytes: 0 })).toEqual([]);
  });

  it("every restriction in its order", () => {
    expect(
      policyLines(t, {
        ...POLICY,
        disabled_capabilities: ["camera", "not_a_cap"],
        max_file_bytes: 2_147_483_648,
        blocked_extensions: ["exe", "bat"],
        allowed_extensions: ["pdf"],
        clipboard_block: ["Credit-Card", "iban"],
        lan_only: true,
        audit_required: true,
        allowed_fingerprints: ["a", "b"],
      }),
    ).toEqual([
      `Turned off: ${t("cap.camera") === "cap.camera" ? "camera" : t("cap.camera")}, not_a_cap`,
      "Incoming files up to 2.0 GB",
      "Blocked file types: .exe .bat",
      "Only these file types: .pdf",
      "Clipboard blocks: card numbers, custom rule",
      "Local network (LAN) and USB only",
      "Audit log required",
      "Only 2 approved devices can pair",
    ]);
  });
});

describe("policy files", () => {
  it.each([
    ["not JSON", "{"],
    ["an array", JSON.stringify([{ signature: "s", policy: {} }])],
    ["null", "null"],
    ["a number", "3"],
    ["no signature", JSON.stringify({ policy: {} })],
    ["no policy", JSON.stringify({ signature: "s" })],
  ])("%s is refused", (_what, text) => expect(parseSignedPolicy(text)).toBeNull());

  it("a signed object is forwarded whole", () => {
    const signed = { organization: "Acme", policy: { lan_only: true }, issued_at: 5, admin_key: "k", signature: "s" };
    expect(parseSignedPolicy(JSON.stringify(signed))).toEqual(signed);
  });
});

describe("accelerators", () => {
  it.each([
    ["CommandOrControl+Shift+B", false, "Ctrl+Shift+B"],
    ["CommandOrControl+Shift+B", true, "⌘⇧B"],
    ["ctrl+alt+keyk", false, "Ctrl+Alt+K"],
    ["Control+Option+Digit5", true, "⌃⌥5"],
    ["Super+digit5", false, "Win+5"],
    ["Meta+space", false, "Win+space"],
    ["Alt+F4", false, "Alt+F4"],
    ["Cmd+ a ", true, "⌘A"],
  ])("%s shows as %s on a Mac: %s", (accelerator, mac, shown) =>
    expect(formatAccelerator(accelerator, mac as boolean)).toBe(shown),
  );

  const press = (code: string, mods: string) => ({
    code,
    ctrlKey: mods.includes("c"),
    altKey: mods.includes("a"),
    shiftKey: mods.includes("s"),
    metaKey: mods.includes("m"),
  });
  it.each([
    ["KeyA", "s", null],
    ["KeyA", "cs", "Ctrl+Shift+A"],
    ["F4", "a", "Alt+F4"],
    ["ControlLeft", "c", null],
    ["ShiftRight", "cs", null],
    ["OSLeft", "m", null],
    ["Digit5", "casm", "Ctrl+Alt+Shift+Super+5"],
    ["KeyK", "ca", "Ctrl+Alt+K"],
    ["Space", "m", "Super+Space"],
    ["F5", "", null],
  ])("%s with %j gives %j", (code, mods, accelerator) =>
    expect(acceleratorFromKey(press(code, mods))).toBe(accelerator),
  );

  it("writes every key of the shell's key table the way the shell reads it", () => {
    const rows = keyTable
      .split("\n")
      .filter((l) => l && !l.startsWith("#"))
      .map((l) => l.split("\t"));
    expect(rows.length).toBeGreaterThanOrEqual(100);
    for (const [code, key] of rows) expect([code, acceleratorFromKey(press(code, "c"))]).toEqual([code, `Ctrl+${key}`]);
  });
});

describe("small rules", () => {
  it.each([
    ["0123456789abcdef0", "0123456789abcdef…"],
    ["0123456789abcdef", "0123456789abcdef"],
    ["k", "k"],
  ])("the admin key %s shows as %s", (key, shown) => expect(shortKey(key)).toBe(shown));

  it.each([
    [30, "30 s"],
    [59, "59 s"],
    [60, "1 min"],
    [90, "2 min"],
    [120, "2 min"],
    [600, "10 min"],
  ])("a grace of %i s reads %s", (secs, text) => expect(graceText(t, secs)).toBe(text));

  it.each([
    ["manual", "Net", "1234567", "", false],
    ["manual", "Net", "12345678", "", true],
    ["manual", "  ", "12345678", "", false],
    ["manual", "Net", "   x    ", "", true],
    ["qr", "", "", "wifi:T:WPA;S:x;;", true],
    ["qr", "", "", "  WIFI:S:x;;", true],
    ["qr", "", "", "WIF:x", false],
  ] as const)("%s %j/%j/%j is valid: %s", (mode, ssid, password, qr, valid) =>
    expect(wifiInputValid(mode, ssid, password, qr)).toBe(valid),
  );
});
