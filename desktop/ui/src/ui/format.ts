import type { DeviceInfo } from "../types";
import type { TFunc } from "../i18n/translate";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = value >= 100 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

export const formatRate = (bytesPerSec: number): string => `${formatSize(bytesPerSec)}/s`;

export function formatEta(done: number, total: number, bps: number): string {
  const left = total - done;
  if (!(bps > 0) || left <= 0) return "";
  const secs = Math.round(left / bps);
  if (secs < 60) return `${secs}s`;
  return `${Math.floor(secs / 60)}m ${secs % 60}s`;
}

export function formatAge(t: TFunc, unixSecs: number | null | undefined, now = Date.now() / 1000): string {
  if (!unixSecs) return t("time.never");
  const n = Math.floor(now - unixSecs);
  if (n < 60) return t("time.now");
  if (n < 3600) return t("time.min", { n: Math.floor(n / 60) });
  if (n < 86400) return t("time.hour", { n: Math.floor(n / 3600) });
  return t("time.day", { n: Math.floor(n / 86400) });
}

export const shortId = (id: string): string => id.split("-").slice(0, 2).join("-");

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export const isMobile = (info: Pick<DeviceInfo, "device_type" | "platform">): boolean =>
  info.device_type === "phone" ||
  info.device_type === "tablet" ||
  info.platform === "android" ||
  info.platform === "ios";

// A badge's number: "99+" above 99.
export const badgeText = (n: number): string => (n > 99 ? "99+" : String(n));
