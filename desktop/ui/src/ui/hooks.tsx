import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../client";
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
  const ask = useCallback((request: ConfirmRequest) => new Promise<boolean>((resolve) => {
    setOpen({ request, settle: (yes) => {
      setOpen(null);
      resolve(yes);
    } });
  }), []);
  const element = open && (
    <Modal alert title={open.request.title} icon={open.request.icon ?? (open.request.danger ? "alert" : "shield")}
      tone={open.request.danger ? "danger" : undefined} onClose={() => open.settle(false)}>
      {open.request.body && <div className="confirm-body">{open.request.body}</div>}
      <div className="modal-actions">
        <button type="button" className="btn" data-autofocus onClick={() => open.settle(false)}>{t("ui.cancel")}</button>
        <button type="button" className={open.request.danger ? "btn danger" : "btn primary"}
          onClick={() => open.settle(true)}>{open.request.confirm}</button>
      </div>
    </Modal>
  );
  return [element, ask];
}

// Runs work under a key (the button that started it shows a spinner and is
// disabled); a failure becomes an error toast and the result nothing.
export function useBusy(toast: (text: string, error?: boolean) => void) {
  const t = useT();
  const [busy, setBusy] = useState<string | null>(null);
  const tRef = useRef(t);
  tRef.current = t;
  const run = useCallback(async <R,>(key: string, work: () => Promise<R>): Promise<R | undefined> => {
    setBusy(key);
    try {
      return await work();
    } catch (e) {
      toast(tRef.current("err.generic", { e: errorText(e) }), true);
      return undefined;
    } finally {
      setBusy(null);
    }
  }, [toast]);
  return { busy, run };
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
