import type { Capability, Grant } from "../../types";

// What the device page's cards ask of the node; the page's container binds
// it. A file send answers whether it ended well (its dock row tells a
// failure); a closed picker answers no paths.
export interface DeviceCalls {
  pickFiles(): Promise<string[]>;
  sendFiles(device: string, paths: string[]): Promise<boolean>;
  sendClipboard(device: string, text: string | null): Promise<unknown>;
  sendUrl(device: string, url: string): Promise<unknown>;
  sendContinue(device: string, target: { url: string } | { pdf: string; page: number }): Promise<unknown>;
  dropText(device: string, text: string): Promise<unknown>;
  // Each change reads the node's state again before it answers.
  setGrant(device: string, cap: Capability, grant: Grant): Promise<void>;
  rename(device: string, name: string): Promise<void>;
  setBlocked(device: string, blocked: boolean): Promise<void>;
  revoke(device: string): Promise<void>;
}
