import { isApple } from "../../ui/status";

export const DEFAULT_SHORTCUT = "CommandOrControl+Shift+B";

const CTRL = new Set(["commandorcontrol", "cmdorctrl", "commandorctrl", "cmdorcontrol", "control", "ctrl"]);
const ALT = new Set(["alt", "option"]);
const SUPER = new Set(["super", "command", "cmd", "meta"]);

// One "+"-separated part of an accelerator as a key cap's text.
function keyName(part: string, mac: boolean): string {
  const name = part.trim();
  const lower = name.toLowerCase();
  if (CTRL.has(lower)) return mac ? (lower === "control" || lower === "ctrl" ? "⌃" : "⌘") : "Ctrl";
  if (ALT.has(lower)) return mac ? "⌥" : "Alt";
  if (lower === "shift") return mac ? "⇧" : "Shift";
  if (SUPER.has(lower)) return mac ? "⌘" : "Win";
  if (/^key[a-z]$/.test(lower)) return lower.slice(3).toUpperCase();
  if (/^digit[0-9]$/.test(lower)) return lower.slice(5);
  if ([...name].length === 1) return name.toUpperCase();
  return name;
}

export function acceleratorParts(accelerator: string, mac = isApple()): string[] {
  return accelerator.split("+").map((part) => keyName(part, mac));
}

export function formatAccelerator(accelerator: string, mac = isApple()): string {
  return acceleratorParts(accelerator, mac).join(mac ? "" : "+");
}

// Physical modifier keys: pressing one alone keeps the recorder listening.
const MODIFIER_CODES = new Set([
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
  "OSLeft",
  "OSRight",
]);

export const isModifierCode = (code: string): boolean => MODIFIER_CODES.has(code);

type KeyLike = Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

// The combination a key press makes, written the way the shell parses it;
// nothing for a lone modifier or for Shift as the only modifier (the shell
// refuses a shortcut without Ctrl, Alt or Super).
export function acceleratorFromKey(e: KeyLike): string | null {
  if (!e.code || isModifierCode(e.code)) return null;
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return null;
  const key = /^Key[A-Z]$/.test(e.code) ? e.code.slice(3) : /^Digit[0-9]$/.test(e.code) ? e.code.slice(5) : e.code;
  const mods = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Super"].filter(
    (m): m is string => Boolean(m),
  );
  return [...mods, key].join("+");
}
