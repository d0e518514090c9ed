import { useEffect, useState } from "react";
import { useT } from "../i18n/i18n";
import { Segmented } from "./bits";

export type ThemePref = "system" | "light" | "dark";
const KEY = "vhb.theme";
const EVENT = "vhb:theme";

export function readTheme(): ThemePref {
  try {
    const stored = localStorage.getItem(KEY);
    return stored === "light" || stored === "dark" ? stored : "system";
  } catch {
    return "system";
  }
}

// The same rule as the start script: only "light" and "dark" set the attribute.
export function applyTheme(pref: ThemePref): void {
  const root = document.documentElement;
  if (pref === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", pref);
}

export function setTheme(pref: ThemePref): void {
  try {
    if (pref === "system") localStorage.removeItem(KEY);
    else localStorage.setItem(KEY, pref);
  } catch {
    // Not kept: applies to this page only.
  }
  applyTheme(pref);
  window.dispatchEvent(new CustomEvent(EVENT, { detail: pref }));
}

export function useTheme(): [ThemePref, (pref: ThemePref) => void] {
  const [pref, setPref] = useState<ThemePref>(readTheme);
  useEffect(() => {
    const onAnnounce = (e: Event) => setPref((e as CustomEvent<ThemePref>).detail);
    const onStorage = (e: StorageEvent) => {
      if (e.key !== null && e.key !== KEY) return;
      const next = readTheme();
      applyTheme(next);
      setPref(next);
    };
    window.addEventListener(EVENT, onAnnounce);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(EVENT, onAnnounce);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  return [pref, setTheme];
}

export function ThemePicker() {
  const t = useT();
  const [pref, set] = useTheme();
  return (
    <Segmented
      label={t("settings.theme")}
      value={pref}
      onChange={set}
      options={[
        { v: "system", l: t("theme.system") },
        { v: "light", l: t("theme.light") },
        { v: "dark", l: t("theme.dark") },
      ]}
    />
  );
}
