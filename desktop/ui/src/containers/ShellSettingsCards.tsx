import { useEffect, useMemo, useRef, useState } from "react";
import { ShellSettingsCards } from "../components/settings";
import type { Editable } from "../components/settings/ShellSettingsCards";
import { errorText } from "../client";
import { useI18n } from "../i18n/i18n";
import { selectNode } from "../state/ducks/node";
import { readShellPrefs, setShellPrefs, testNotification } from "../state/ducks/settings";
import { fail } from "../state/ducks/toasts";
import { useDispatch, useSelector } from "../state/store";
import type { ShellPrefs, ShellPrefsView } from "../types";
import { useToastFn } from "./toast";

// The shell's record without the two fields only the shell reports.
function stored(view: ShellPrefsView): ShellPrefs {
  const { shortcut_active: _active, notification_actions: _actions, ...prefs } = view;
  return prefs;
}

// The shell's own preferences: the global shortcut and the notices.
export function ShellSettingsCardsContainer() {
  const dispatch = useDispatch();
  const { lang } = useI18n();
  const state = useSelector(selectNode);
  const toast = useToastFn();
  const [prefs, setPrefs] = useState<ShellPrefsView | null>(null);
  const latest = useRef<ShellPrefsView | null>(null);
  const queue = useRef<Promise<string | null>>(Promise.resolve(null));
  const langRef = useRef(lang);
  langRef.current = lang;

  useEffect(() => {
    let live = true;
    dispatch(readShellPrefs()).then(
      (p) => {
        if (!live) return;
        latest.current = p;
        setPrefs(p);
      },
      (e) => live && dispatch(fail(e)),
    );
    return () => {
      live = false;
    };
  }, [dispatch]);

  const calls = useMemo(
    () => ({
      // Changes go out one after another, each on top of the record the
      // shell last answered with: two quick changes must not undo each other.
      save: <K extends Editable>(field: K, value: ShellPrefs[K]) => {
        const next = queue.current.then(async () => {
          const base = latest.current;
          if (!base) return null;
          try {
            const reply = await dispatch(setShellPrefs({ ...stored(base), [field]: value, lang: langRef.current }));
            latest.current = reply;
            setPrefs(reply);
            return null;
          } catch (e) {
            return errorText(e);
          }
        });
        queue.current = next;
        return next;
      },
      testNotification: () => dispatch(testNotification()),
    }),
    [dispatch],
  );
  if (!state) return null;
  return <ShellSettingsCards state={state} prefs={prefs} calls={calls} toast={toast} />;
}
