import type { DeviceCardProps } from "../../app/context";

// Remote files, camera and document preview; backup, folder sync, folder
// lists and certificate moves.
export function FileCards(_props: DeviceCardProps) {
  return null;
}
