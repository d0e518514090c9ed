import { useState, type DragEvent } from "react";
import type { DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import { isMobile } from "../../ui";
import type { DeviceCalls } from "./calls";
import { DeviceCard } from "./DeviceCard";
import { isWebAddress, pageNumber } from "./logic";
import type { CardAction } from "./useCardAction";

interface SendCardProps {
  device: DeviceView;
  action: CardAction;
  calls: DeviceCalls;
}

const idOf = (device: DeviceView) => device.info.device_id;

// Files: chosen with the picker, or dropped onto the zone. Inside the
// desktop window the window's own drop handler delivers dropped files (it
// finds this zone by its device attributes); only the browser preview sends
// the dropped files' names from here (`shellDrops` says which).
export function SendFilesCard({ device, action, calls, shellDrops }: SendCardProps & { shellDrops: boolean }) {
  const t = useT();
  const [over, setOver] = useState(false);
  const id = idOf(device);
  const sending = action.busy("files");
  const send = (pick: () => Promise<string[]>) =>
    action.run("files", async () => {
      const paths = await pick();
      if (paths.length === 0) return false;
      return calls.sendFiles(id, paths);
    });
  const dragging = (e: DragEvent) => {
    if (![...e.dataTransfer.types].includes("Files")) return;
    e.preventDefault();
    setOver(true);
  };
  const dropped = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    if (shellDrops) return;
    const names = [...e.dataTransfer.files].map((f) => f.name);
    if (names.length > 0 && !sending) void send(async () => names);
  };
  return (
    <DeviceCard
      icon="upload"
      title={t("device.send")}
      span2
      sent={action.done === "files"}
      failure={action.failure("files")}
    >
      <div
        className={over ? "dev-dropzone over" : "dev-dropzone"}
        data-device={id}
        data-drop-device={id}
        onDragEnter={dragging}
        onDragOver={dragging}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false);
        }}
        onDrop={dropped}
      >
        <span>{t("device.drop")}</span>{" "}
        <button
          type="button"
          className="link-btn"
          disabled={sending}
          onClick={() => void send(() => calls.pickFiles())}
        >
          {t("device.browse")}
        </button>
      </div>
    </DeviceCard>
  );
}

export function ClipboardCard({ device, action, calls }: SendCardProps) {
  const t = useT();
  const [text, setText] = useState("");
  const running = action.busy("clip");
  const send = async () => {
    const ok = await action.run(
      "clip",
      () => calls.sendClipboard(idOf(device), text === "" ? null : text),
      "clipboard",
    );
    if (ok) setText("");
  };
  return (
    <DeviceCard
      icon="clipboard"
      title={t("device.clipboard")}
      sent={action.done === "clip"}
      failure={action.failure("clip")}
    >
      <textarea
        className="dev-input dev-text"
        rows={3}
        value={text}
        placeholder={t("device.clipboardHint")}
        aria-label={t("device.clipboard")}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="dev-actions">
        <button type="button" className="btn primary" disabled={running} aria-busy={running} onClick={send}>
          {running && <span className="spinner" aria-hidden="true" />}
          {t("device.sendClip")}
        </button>
      </div>
    </DeviceCard>
  );
}

export function LinkCard({ device, action, calls }: SendCardProps) {
  const t = useT();
  const [url, setUrl] = useState("");
  const ready = isWebAddress(url) && !action.busy("link");
  const send = async () => {
    const ok = await action.run("link", () => calls.sendUrl(idOf(device), url.trim()), "url");
    if (ok) setUrl("");
  };
  return (
    <DeviceCard icon="link" title={t("device.link")} sent={action.done === "link"} failure={action.failure("link")}>
      <input
        className="dev-input"
        type="url"
        value={url}
        placeholder={t("device.linkHint")}
        aria-label={t("device.link")}
        onChange={(e) => setUrl(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && ready && void send()}
      />
      <div className="dev-actions">
        <button type="button" className="btn primary" disabled={!ready} aria-busy={action.busy("link")} onClick={send}>
          {action.busy("link") && <span className="spinner" aria-hidden="true" />}
          {t("device.sendLink")}
        </button>
      </div>
    </DeviceCard>
  );
}

// A web page, or a PDF and the page to open it at (computers only). The
// page field stays where it is while the text is typed (for a web address
// it is not used, and says so by being off): a field that came and went
// with each key moved "Continue there" away from the pointer.
export function ContinueCard({ device, action, calls }: SendCardProps) {
  const t = useT();
  const [text, setText] = useState("");
  const [page, setPage] = useState("1");
  const mobile = isMobile(device.info);
  const web = isWebAddress(text);
  const ready = text.trim() !== "" && (web || !mobile) && !action.busy("continue");
  const send = () =>
    action.run(
      "continue",
      async () => {
        return web
          ? calls.sendContinue(idOf(device), { url: text.trim() })
          : calls.sendContinue(idOf(device), { pdf: text.trim(), page: pageNumber(page) });
      },
      "continue",
    );
  return (
    <DeviceCard
      icon="continue"
      title={t("device.continue")}
      sent={action.done === "continue"}
      failure={action.failure("continue")}
    >
      <div className="dev-inline">
        <input
          className="dev-input"
          value={text}
          placeholder={t("device.continueHint")}
          aria-label={t("device.continue")}
          onChange={(e) => setText(e.target.value)}
        />
        {!mobile && (
          <label className={web ? "dev-pagenum off" : "dev-pagenum"}>
            <span>{t("device.page")}</span>
            <input
              className="dev-input"
              type="number"
              min={1}
              value={page}
              disabled={web}
              onChange={(e) => setPage(e.target.value)}
            />
          </label>
        )}
      </div>
      <div className="dev-actions">
        <button
          type="button"
          className="btn primary"
          disabled={!ready}
          aria-busy={action.busy("continue")}
          onClick={() => void send()}
        >
          {action.busy("continue") && <span className="spinner" aria-hidden="true" />}
          {t("device.sendContinue")}
        </button>
      </div>
    </DeviceCard>
  );
}

export function ToDropCard({ device, action, calls }: SendCardProps) {
  const t = useT();
  const [text, setText] = useState("");
  const ready = text.trim() !== "" && !action.busy("drop");
  const send = async () => {
    const ok = await action.run("drop", () => calls.dropText(idOf(device), text), "my_drop");
    if (ok) setText("");
  };
  return (
    <DeviceCard icon="drop" title={t("device.toDrop")} sent={action.done === "drop"} failure={action.failure("drop")}>
      <input
        className="dev-input"
        value={text}
        placeholder={t("device.toDropHint")}
        aria-label={t("device.toDrop")}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="dev-actions">
        <button type="button" className="btn" disabled={!ready} aria-busy={action.busy("drop")} onClick={send}>
          {action.busy("drop") && <span className="spinner" aria-hidden="true" />}
          {t("device.toDrop")}
        </button>
      </div>
    </DeviceCard>
  );
}
