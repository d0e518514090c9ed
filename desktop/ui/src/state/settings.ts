import { getClient, shellClient } from "../client";
import type {
  AuditEntry,
  AuditVerification,
  Enrollment,
  Policy,
  PolicyStatus,
  PresenceLock,
  ShellPrefs,
  ShellPrefsView,
  SignedPolicy,
} from "../types";

// The settings' calls: this device's name, the walk-away lock, joining a
// phone's hotspot, the organisation's policy and the audit log on the node;
// the shell's own preferences and its test notification.
// The name this PC was last given in this window, for a node whose state
// does not say what it stored: the running node keeps its old name until
// the next start, and Settings shows what was saved.
let savedSelfName: string | null = null;
export const storedSelfName = (state: { stored_name?: string }): string | null => state.stored_name ?? savedSelfName;

export const settings = {
  renameSelf: async (name: string) => {
    await (await getClient()).renameSelf(name);
    savedSelfName = name;
  },
  presenceLock: async (): Promise<PresenceLock | null> => (await getClient()).presenceLock(),
  setPresenceLock: async (device: string | null, graceSecs: number | null): Promise<PresenceLock | null> =>
    (await getClient()).setPresenceLock(device, graceSecs),
  // The network's name once joined.
  joinWifi: async (params: { qr: string } | { ssid: string; password: string }): Promise<string> =>
    (await getClient()).joinWifi(params),
  policy: async (): Promise<PolicyStatus> => (await getClient()).policy(),
  teamEnroll: async (organization: string, adminKey: string): Promise<Enrollment> =>
    (await getClient()).teamEnroll(organization, adminKey),
  teamApply: async (signed: SignedPolicy): Promise<Policy> => (await getClient()).teamApply(signed),
  teamLeave: async (): Promise<void> => (await getClient()).teamLeave(),
  auditRecent: async (limit: number): Promise<AuditEntry[]> => (await getClient()).auditRecent(limit),
  auditVerify: async (): Promise<AuditVerification> => (await getClient()).auditVerify(),
  setAudit: async (enabled: boolean): Promise<boolean> => (await getClient()).setAudit(enabled),
  shellPrefs: async (): Promise<ShellPrefsView> => (await shellClient()).shellPrefs(),
  setShellPrefs: async (prefs: ShellPrefs): Promise<ShellPrefsView> => (await shellClient()).setShellPrefs(prefs),
  testNotification: async (): Promise<void> => (await shellClient()).testNotification(),
};
