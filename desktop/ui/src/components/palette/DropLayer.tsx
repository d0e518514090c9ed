import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import type { DragDropEvent, NodeState, Route, SendRequest, TransferRow } from "../../types";
import { deviceIcon, Icon, Modal, stateDot } from "../../ui";
import { defaultDropTarget, deviceAt, dropCandidates, readDragEvent } from "./drop";

export interface DropLayerProps {
  state: NodeState;
  route: Route;
  nameOf: (device: string) => string;
  toast: (text: string, error?: boolean, detail?: string | null, tag?: string) => void;
  // Sends, and calls back once the node has started the transfer.
  sendFiles: (device: string, paths: string[], onStarted?: (row: TransferRow) => void) => Promise<boolean>;
  // A drop with no device to go to: the quick-send dialog chooses.
  openSend: (request: SendRequest) => void;
  // The shell's reports of drags over the window (their end given back).
  onDragDrop: (handler: (payload: DragDropEvent) => void) => Promise<() => void>;
  // Whether the page's own drag events count too (a plain browser's).
  browserDrags: boolean;
}

interface Drag {
  count: number | null;
  hovered: string | null;
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

// Files dragged from the file manager onto the window: an overlay of the
// devices while the drag is over it, and a send to the one they land on.
export function DropLayer(props: DropLayerProps) {
  const { state, route, nameOf } = props;
  const t = useT();
  const [drag, setDrag] = useState<Drag | null>(null);
  const candidates = dropCandidates(state);
  const fallback = defaultDropTarget(candidates, route);

  // The handlers live as long as the layer; they read the latest render.
  const latest = useRef({ props, t, candidates, fallback });
  // How deep a browser drag is in nested elements; the overlay goes at 0.
  const depth = useRef(0);
  latest.current = { props, t, candidates, fallback };

  useEffect(() => {
    const under = (x: number, y: number) => deviceAt(document, x, y, latest.current.candidates);
    // Keeps the drag's file count; a re-render only when the device changes.
    const hover = (hovered: string | null, count: number | null) =>
      setDrag((d) => (d && d.hovered === hovered ? d : { count: d?.count ?? count, hovered }));
    const send = (paths: string[], hovered: string | null) => {
      if (paths.length === 0) return;
      const now = latest.current;
      const target = hovered ?? now.fallback;
      if (!target) {
        now.props.openSend({ paths, clipboard: false });
        return;
      }
      const { toast, nameOf, sendFiles } = now.props;
      // Said once the node has started the transfer, not before, with the
      // number of files it found (a folder holds many): a send that never
      // starts shows its reason instead.
      const started = (row: TransferRow) =>
        toast(
          latest.current.t("dnd.sending", { n: row.files || paths.length, name: nameOf(target) }),
          false,
          null,
          row.caller ?? row.id,
        );
      // A send that fails says so in its dock row.
      void sendFiles(target, paths, started);
    };

    // The shell's reports: positions in device pixels.
    let off: (() => void) | null = null;
    let live = true;
    latest.current.props
      .onDragDrop((payload) => {
        const e = readDragEvent(payload);
        if (!e) return;
        const ratio = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
        const hovered = () => under(e.position.x / ratio, e.position.y / ratio);
        if (e.type === "enter") setDrag({ count: e.paths.length || null, hovered: hovered() });
        else if (e.type === "over") hover(hovered(), e.paths.length || null);
        else if (e.type === "drop") {
          const at = hovered();
          setDrag(null);
          send(e.paths, at);
        } else setDrag(null);
      })
      .then(
        (u) => (live ? (off = u) : u()),
        () => {},
      );

    // A plain browser's own drag events, for drags that carry files.
    const onEnter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth.current += 1;
      const files = Array.from(e.dataTransfer?.items ?? []).filter((i) => i.kind === "file").length;
      setDrag((d) => d ?? { count: files || null, hovered: under(e.clientX, e.clientY) });
    };
    const onOver = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      hover(under(e.clientX, e.clientY), null);
    };
    const onLeave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setDrag(null);
    };
    const onDrop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth.current = 0;
      const hovered = under(e.clientX, e.clientY);
      setDrag(null);
      send(
        Array.from(e.dataTransfer?.files ?? [])
          .map((f) => f.name)
          .filter((n) => n !== ""),
        hovered,
      );
    };
    const browsers = latest.current.props.browserDrags;
    if (browsers) {
      window.addEventListener("dragenter", onEnter);
      window.addEventListener("dragover", onOver);
      window.addEventListener("dragleave", onLeave);
      window.addEventListener("drop", onDrop);
    }
    return () => {
      live = false;
      off?.();
      if (browsers) {
        window.removeEventListener("dragenter", onEnter);
        window.removeEventListener("dragover", onOver);
        window.removeEventListener("dragleave", onLeave);
        window.removeEventListener("drop", onDrop);
      }
    };
  }, []);

  if (!drag) return null;
  const lit = drag.hovered ?? fallback;
  const hint =
    candidates.length === 0
      ? t("dnd.noDevices")
      : fallback
        ? t("dnd.hintDefault", { name: nameOf(fallback) })
        : t("dnd.hint");
  return (
    // Closable too: should the end of a drag never arrive, the overlay must
    // not hold the window.
    <Modal
      wide
      icon="upload"
      title={drag.count ? t("dnd.titleN", { n: drag.count }) : t("dnd.title")}
      lead={hint}
      onClose={() => {
        depth.current = 0;
        setDrag(null);
      }}
    >
      <ul className="drop-tiles">
        {candidates.map((d) => {
          const id = d.info.device_id;
          const connected = d.state === "CONNECTED";
          const dot = stateDot(d.state);
          return (
            <li
              key={id}
              data-drop-device={id}
              className={`drop-tile${id === lit ? " lit" : ""}${connected ? "" : " dim"}`}
            >
              <span className="drop-tile-icon">
                <Icon name={deviceIcon(d.info.device_type)} size={28} />
                <span className={dot ? `dot ${dot}` : "dot"} />
              </span>
              <span className="drop-tile-name">{d.display_name}</span>
              <span className="drop-tile-state">{connected ? t("state.CONNECTED") : t("dnd.willConnect")}</span>
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
