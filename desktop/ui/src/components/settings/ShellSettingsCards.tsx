import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { NodeState } from "../../types";
import type { ShellPrefs, ShellPrefsView } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { FailureText, sayFailure, Switch, useFail, type ToastFn } from "../../ui";
import {
  acceleratorFromKey,
  acceleratorParts,
  DEFAULT_SHORTCUT,
  formatAccelerator,
  isModifierCode,
} from "./accelerator";
import { CardHead } from "./CardHead";

type Toast = ToastFn;
export type Editable = Exclude<keyof ShellPrefs, "lang">;

const TAKEN = "this shortcut is already used by another app";

export interface ShellPrefsCalls {
  // Saves one field on top of the record the shell last answered with;
  // answers the shell's refusal in its words, or null once saved.
  save: <K extends Editable>(field: K, value: ShellPrefs[K]) => Promise<string | null>;
  testNotification: () => Promise<void>;
}

export function ShellSettingsCards({
  state,
  prefs,
  calls,
  toast,
}: {
  state: NodeState;
  // null until first read.
  prefs: ShellPrefsView | null;
  calls: ShellPrefsCalls;
  toast: Toast;
}) {
  const { t } = useI18n();
  const [error, setError] = useState<string | null>(null);
  const [recording, setRecording] = useState(false);

  if (!prefs) {
    return (
      <section className="card stack" aria-busy="true">
        <CardHead title={t("shell.shortcut")} hint="…" />
      </section>
    );
  }

  const save = async <K extends Editable>(field: K, value: ShellPrefs[K]) => {
    const refused = await calls.save(field, value);
    setError(refused);
    if (refused === null) toast(t("shell.saved"));
  };

  const off = !prefs.shortcut_enabled;
  const keys = formatAccelerator(prefs.shortcut);
  const targets = state.devices.filter((d) => !d.blocked);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Escape") {
      setRecording(false);
      return;
    }
    if (isModifierCode(e.code)) return;
    const accelerator = acceleratorFromKey(e);
    if (!accelerator) return;
    setRecording(false);
    void save("shortcut", accelerator);
  };

  return (
    <>
      <section className="card stack shell-card" aria-labelledby="shell-shortcut-title">
        <CardHead id="shell-shortcut-title" title={t("shell.shortcut")} hint={t("shell.shortcutBody")} />
        <div className="row">
          <span className="field-label">{t("shell.shortcutOn")}</span>
          <Switch
            on={prefs.shortcut_enabled}
            label={t("shell.shortcutOn")}
            onChange={(on) => void save("shortcut_enabled", on)}
          />
        </div>
        <div className="row wrap">
          <span className="field-label">{t("shell.keys")}</span>
          <span className="keys-row">
            <KeysRecorder
              keys={keys}
              parts={acceleratorParts(prefs.shortcut)}
              recording={recording}
              disabled={off}
              onStart={() => setRecording(true)}
              onStop={() => setRecording(false)}
              onKeyDown={onKeyDown}
            />
            {prefs.shortcut !== DEFAULT_SHORTCUT && (
              <button type="button" className="btn link" onClick={() => void save("shortcut", DEFAULT_SHORTCUT)}>
                {t("shell.reset")}
              </button>
            )}
          </span>
        </div>
        {error !== null ? (
          error === TAKEN ? (
            <p className="alert-line" role="alert">
              {t("shell.taken")}
            </p>
          ) : (
            <div className="alert-line" role="alert">
              <FailureText said={sayFailure(t, error)} />
            </div>
          )
        ) : (
          prefs.shortcut_enabled &&
          !prefs.shortcut_active && (
            <p className="warn-line" role="status">
              {t("shell.taken")}
            </p>
          )
        )}
        <div className="field">
          <label className="field-label" htmlFor="shell-target">
            {t("shell.target")}
          </label>
          <select
            id="shell-target"
            className="select"
            disabled={off}
            value={prefs.shortcut_target ?? ""}
            onChange={(e) => void save("shortcut_target", e.target.value === "" ? null : e.target.value)}
          >
            <option value="">{t("shell.ask")}</option>
            {targets.map((d) => (
              <option key={d.info.device_id} value={d.info.device_id}>
                {d.display_name}
              </option>
            ))}
          </select>
          <span className="muted small">{prefs.shortcut_target ? t("shell.directHint") : t("shell.askHint")}</span>
        </div>
        <p className="muted small">{t("shell.palette", { keys: formatAccelerator("CommandOrControl+K") })}</p>
        <p className="muted small">{t("settings.quickBody")}</p>
      </section>
      <NotificationsCard prefs={prefs} save={save} test={calls.testNotification} toast={toast} />
    </>
  );
}

function KeysRecorder({
  keys,
  parts,
  recording,
  disabled,
  onStart,
  onStop,
  onKeyDown,
}: {
  keys: string;
  parts: string[];
  recording: boolean;
  disabled: boolean;
  onStart: () => void;
  onStop: () => void;
  onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  const { t } = useI18n();
  const button = useRef<HTMLButtonElement>(null);
  // Recording ends with the shortcut turned off.
  useEffect(() => {
    if (disabled && recording) onStop();
  }, [disabled, recording, onStop]);
  return (
    <button
      ref={button}
      type="button"
      className={recording ? "btn recorder on" : "btn recorder"}
      disabled={disabled}
      data-captures-keys=""
      aria-label={recording ? t("shell.recording") : t("shell.recordHint", { keys })}
      onClick={() => (recording ? undefined : onStart())}
      onBlur={onStop}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => recording && e.preventDefault()}
    >
      {recording ? (
        <span>{t("shell.recording")}</span>
      ) : (
        parts.map((part, i) => (
          <kbd key={i} className="keycap">
            {part}
          </kbd>
        ))
      )}
    </button>
  );
}

function NotificationsCard({
  prefs,
  save,
  test: sendTest,
  toast,
}: {
  prefs: ShellPrefsView;
  save: (field: Editable, value: boolean) => Promise<void>;
  test: () => Promise<void>;
  toast: Toast;
}) {
  const { t } = useI18n();
  const fail = useFail(toast);
  const switches = [
    ["notify_received", "shell.nReceived"],
    ["notify_sent", "shell.nSent"],
    ["notify_failed", "shell.nFailed"],
    ["notify_clipboard", "shell.nClipboard"],
  ] as const;
  const test = async () => {
    try {
      await sendTest();
      toast(t("shell.testSent"));
    } catch (e) {
      fail(e);
    }
  };
  const hint = prefs.notification_actions ? t("shell.notifyBody") : `${t("shell.notifyBody")} ${t("shell.noActions")}`;
  return (
    <section className="card stack shell-card" aria-labelledby="shell-notify-title">
      <CardHead id="shell-notify-title" title={t("shell.notify")} hint={hint} />
      {switches.map(([field, key]) => (
        <div className="row" key={field}>
          <span>{t(key)}</span>
          <Switch on={Boolean(prefs[field])} label={t(key)} onChange={(on) => void save(field, on)} />
        </div>
      ))}
      <div>
        <button type="button" className="btn" onClick={() => void test()}>
          {t("shell.test")}
        </button>
      </div>
    </section>
  );
}
