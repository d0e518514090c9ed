import type { DeviceCardProps, ViewContext } from "../../app/context";

// Print, find-my-device and remote-lock cards; the consent prompt and the
// live-use indicators.
export function ControlCards(_props: DeviceCardProps) {
  return null;
}

export function ConsentLayer(_props: { ctx: ViewContext }) {
  return null;
}
