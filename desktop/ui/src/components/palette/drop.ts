import type { DeviceView, DragDropEvent, NodeState } from "../../types";
import type { Route } from "../../types";

// Devices a drop can go to: every paired device that is not blocked.
export const dropCandidates = (state: NodeState): DeviceView[] => state.devices.filter((d) => !d.blocked);

// Where a drop outside every tile goes: the open device page's device, else
// the only candidate, else nowhere (the user picks in the quick-send dialog).
export function defaultDropTarget(candidates: readonly DeviceView[], route: Route): string | null {
  if (route.page === "device" && route.id && candidates.some((d) => d.info.device_id === route.id)) return route.id;
  return candidates.length === 1 ? candidates[0].info.device_id : null;
}

// The device under a point in CSS pixels: the nearest element marked with
// `data-drop-device`, counted only when it names a candidate.
export function deviceAt(doc: Document, x: number, y: number, candidates: readonly DeviceView[]): string | null {
  if (!Number.isFinite(x) || !Number.isFinite(y) || typeof doc.elementFromPoint !== "function") return null;
  const id = doc.elementFromPoint(x, y)?.closest("[data-drop-device]")?.getAttribute("data-drop-device") ?? null;
  return id && candidates.some((d) => d.info.device_id === id) ? id : null;
}

// The shell's report as the page can trust it: anything malformed is no drag.
export function readDragEvent(payload: unknown): DragDropEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.type !== "string") return null;
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string" && x !== "") : [];
  const pos = p.position && typeof p.position === "object" ? (p.position as Record<string, unknown>) : {};
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number.NaN);
  return { type: p.type, paths, position: { x: num(pos.x), y: num(pos.y) } };
}
