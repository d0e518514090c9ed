import { useEffect, useRef, useState } from "react";
import type { DeviceView, SendRequest } from "../../types";
import { useT } from "../../i18n/i18n";
import { baseName, deviceIcon, FailureText, Icon, Modal, sayFailure, type Said, type ToastFn } from "../../ui";
import { addedPaths, initialTarget, mergePaths, parentLabel, readLastTarget, storeLastTarget } from "./logic";
import "./device.css";

// The small picker for files (or this PC's clipboard) handed to the window
// from outside a device page. Files go as soon as the dialog closes and
// show their progress in the dock; the clipboard waits for its answer.
// `dotOf` is the sidebar's dot for a device's state.
export function QuickSendDialog({
  devices,
  request,
  target,
  onClose,
  toast,
  sendClipboard,
  sendFiles,
  dotOf,
}: {
  devices: readonly DeviceView[];
  request: SendRequest;
  target?: string;
  onClose: () => void;
  toast: ToastFn;
  sendClipboard: (device: string) => Promise<unknown>;
  sendFiles: (device: string, paths: string[]) => Promise<unknown>;
  dotOf: (state: string) => string;
}) {
  const t = useT();
  const candidates = devices.filter((d) => !d.blocked);
  const [chosen, setChosen] = useState<string | null>(() => initialTarget(candidates, [target, readLastTarget()]));
  const [paths, setPaths] = useState<string[]>(() => mergePaths([], request.paths));
  const [sending, setSending] = useState(false);
  // A clipboard that did not go: said in the dialog that sent it.
  const [failure, setFailure] = useState<Said | null>(null);
  const shown = useRef(request);

  // A later file request adds its files; a clipboard request on either side
  // replaced the earlier one, so its files start over.
  useEffect(() => {
    const before = shown.current;
    shown.current = request;
    if (before === request) return;
    if (request.clipboard || before.clipboard) {
      setPaths(mergePaths([], request.paths));
      return;
    }
    const added = addedPaths(before.paths, request.paths);
    if (added.length > 0) setPaths((list) => mergePaths(list, added));
  }, [request]);

  // Escape closes from anywhere in the window, not only inside the dialog.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const device = candidates.find((d) => d.info.device_id === chosen) ?? null;
  const clip = request.clipboard;
  const canSend = device !== null && !sending && (clip || paths.length > 0);

  const send = async () => {
    if (!canSend || !device) return;
    const id = device.info.device_id;
    const name = device.display_name;
    storeLastTarget(id);
    if (clip) {
      setSending(true);
      setFailure(null);
      try {
        await sendClipboard(id);
        toast(t("quick.sentClip", { name }));
        onClose();
      } catch (e) {
        setFailure(sayFailure(t, e, { device: name, feature: "clipboard" }));
        setSending(false);
      }
      return;
    }
    onClose();
    // The dock shows the send, and its failure.
    void sendFiles(id, paths);
  };

  return (
    <Modal
      title={clip ? t("quick.titleClip") : t("quick.titleFiles", { n: paths.length })}
      lead={t("quick.lead")}
      icon={clip ? "clipboard" : "upload"}
      onClose={onClose}
    >
      <div className="qs">
        {clip ? (
          <p className="qs-clip">{t("quick.clipBody")}</p>
        ) : (
          <ul className="qs-files" aria-label={t("quick.files")}>
            {paths.map((p) => (
              <li key={p} className="qs-file" title={p}>
                <Icon name="file" size={18} />
                <span className="qs-file-text">
                  <span className="qs-file-name">{baseName(p)}</span>
                  <span className="qs-file-dir">{parentLabel(p)}</span>
                </span>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t("quick.remove")}
                  onClick={() => setPaths((list) => list.filter((x) => x !== p))}
                >
                  <Icon name="close" size={16} />
                </button>
              </li>
            ))}
          </ul>
        )}
        <h3 className="qs-to">{t("quick.to")}</h3>
        {candidates.length === 0 ? (
          <p className="muted">{t("quick.noDevices")}</p>
        ) : (
          <div className="qs-targets" role="radiogroup" aria-label={t("quick.to")}>
            {candidates.map((d) => {
              const on = d.info.device_id === chosen;
              const dot = dotOf(d.state);
              return (
                <button
                  key={d.info.device_id}
                  type="button"
                  role="radio"
                  aria-checked={on}
                  className={on ? "qs-target on" : "qs-target"}
                  onClick={() => setChosen(d.info.device_id)}
                >
                  <span className="nav-icon">
                    <Icon name={deviceIcon(d.info.device_type)} />
                    <span className={dot ? `dot ${dot}` : "dot"} />
                  </span>
                  <span className="qs-target-text">
                    <span className="qs-target-name">{d.display_name}</span>
                    <span className="qs-target-state">{t(`state.${d.state}`)}</span>
                  </span>
                  {on && <Icon name="check" size={18} className="qs-check" />}
                </button>
              );
            })}
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn primary" data-autofocus disabled={!canSend} onClick={() => void send()}>
            {device ? t("quick.sendTo", { name: device.display_name }) : t("quick.send")}
          </button>
        </div>
        {/* Under the button, so that the button stays where it was clicked. */}
        {failure && (
          <div className="qs-failure" role="alert">
            <FailureText said={failure} />
          </div>
        )}
        <p className="qs-hint muted">{t("quick.hint")}</p>
      </div>
    </Modal>
  );
}
