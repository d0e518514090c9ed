import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { sayFailure, type About, type Said } from "./failure";
import { useT } from "../i18n/i18n";
import { Modal } from "./Modal";
import type { IconName } from "./icons";

export interface ConfirmRequest {
  title: ReactNode;
  body?: ReactNode;
  confirm: ReactNode;
  danger?: boolean;
  icon?: IconName;
}

// A yes/no question as an alert dialog: `ask` settles with true for the
// confirm button and false for every other way out.
export function useConfirm(): [ReactNode, (request: ConfirmRequest) => Promise<boolean>] {
  const t = useT();
  const [open, setOpen] = useState<{ request: ConfirmRequest; settle: (yes: boolean) => void } | null>(null);
  const ask = useCallback(
    (request: ConfirmRequest) =>
      new Promise<boolean>((resolve) => {
        setOpen({
          request,
          settle: (yes) => {
            setOpen(null);
            resolve(yes);
          },
        });
      }),
    [],
  );
  const element = open && (
    <Modal
      alert
      title={open.request.title}
      icon={open.request.icon ?? (open.request.danger ? "alert" : "shield")}
      tone={open.request.danger ? "danger" : undefined}
      onClose={() => open.settle(false)}
    >
      {open.request.body && <div className="confirm-body">{open.request.body}</div>}
      <div className="modal-actions">
        <button type="button" className="btn" data-autofocus onClick={() => open.settle(false)}>
          {t("ui.cancel")}
        </button>
        <button
          type="button"
          className={open.request.danger ? "btn danger" : "btn primary"}
          onClick={() => open.settle(true)}
        >
          {open.request.confirm}
        </button>
      </div>
    </Modal>
  );
  return [element, ask];
}

// How views show a short word: text, whether it tells a failure, and the
// back end's text behind "Details".
export type ToastFn = (text: string, error?: boolean, detail?: string | null, tag?: string) => void;
// A failure told where nothing else tells it: said in words, as an error toast.
export type FailFn = (failure: unknown, about?: About) => void;

export function useFail(toast: ToastFn, about?: About): FailFn {
  const t = useT();
  const tRef = useRef(t);
  tRef.current = t;
  const aboutRef = useRef(about);
  aboutRef.current = about;
  return useCallback(
    (failure: unknown, more?: About) => {
      const said = sayFailure(tRef.current, failure, { ...aboutRef.current, ...more });
      toast(said.text, true, said.detail);
    },
    [toast],
  );
}

// Runs work under a key (the button that started it shows a spinner and is
// disabled). A failure is said in words, about what the view knows: kept
// as `failure` for the view to show where it asked (until the next run),
// and as an error toast too when a toast function is given. The result is
// then nothing.
export function useBusy(toast: ToastFn | null, about?: About) {
  const t = useT();
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<Said | null>(null);
  const tRef = useRef(t);
  tRef.current = t;
  const aboutRef = useRef(about);
  aboutRef.current = about;
  const run = useCallback(
    async <R,>(key: string, work: () => Promise<R>, more?: About): Promise<R | undefined> => {
      setBusy(key);
      setFailure(null);
      try {
        return await work();
      } catch (e) {
        const said = sayFailure(tRef.current, e, { ...aboutRef.current, ...more });
        setFailure(said);
        if (toast) toast(said.text, true, said.detail);
        return undefined;
      } finally {
        setBusy(null);
      }
    },
    [toast],
  );
  return { busy, run, failure, clearFailure: useCallback(() => setFailure(null), []) };
}

// False once the component has gone, so late replies change nothing.
export function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

// "Copied" for a moment after a successful write; a refused write shows nothing.
export function useCopy(ms = 1500): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), ms);
    return () => clearTimeout(timer);
  }, [copied, ms]);
  const copy = useCallback((text: string) => {
    try {
      navigator.clipboard.writeText(text).then(
        () => setCopied(true),
        () => {},
      );
    } catch {
      // No clipboard at all: nothing to confirm.
    }
  }, []);
  return [copied, copy];
}
