import type { Client, ShellClient } from "../../client";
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
} from "../../types";
import type { Action, StoreState, Thunk } from "../kit";

// The settings' calls: this device's name, the walk-away lock, joining a
// phone's hotspot, the organisation's policy and the audit log on the node;
// the shell's own preferences and its test notification.

export const initialSettings = (): StoreState["settings"] => ({ savedName: null });

interface RenamedAction extends Action {
  type: "settings/renamed";
  name: string;
}

export function reducer(s: StoreState, a: Action): StoreState {
  if (a.type !== "settings/renamed") return s;
  return { ...s, settings: { ...s.settings, savedName: (a as RenamedAction).name } };
}

// The name this PC has stored: the node's word where it gives one, else
// the one saved in this window, else none.
export const selectStoredName = (s: StoreState): string | null => s.node?.stored_name ?? s.settings.savedName;

const onNode =
  <R>(call: (client: Client) => Promise<R>): Thunk<Promise<R>> =>
  async (_dispatch, _getState, deps) =>
    call(await deps.node());
const onShell =
  <R>(call: (client: ShellClient) => Promise<R>): Thunk<Promise<R>> =>
  async (_dispatch, _getState, deps) =>
    call(await deps.shell());

export const renameSelf =
  (name: string): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    await (await deps.node()).renameSelf(name);
    dispatch({ type: "settings/renamed", name } as RenamedAction);
  };
export const readPresenceLock = (): Thunk<Promise<PresenceLock | null>> => onNode((c) => c.presenceLock());
export const setPresenceLock = (device: string | null, graceSecs: number | null): Thunk<Promise<PresenceLock | null>> =>
  onNode((c) => c.setPresenceLock(device, graceSecs));
// The network's name once joined.
export const joinWifi = (params: { qr: string } | { ssid: string; password: string }): Thunk<Promise<string>> =>
  onNode((c) => c.joinWifi(params));
export const readPolicy = (): Thunk<Promise<PolicyStatus>> => onNode((c) => c.policy());
export const teamEnroll = (organization: string, adminKey: string): Thunk<Promise<Enrollment>> =>
  onNode((c) => c.teamEnroll(organization, adminKey));
export const teamApply = (signed: SignedPolicy): Thunk<Promise<Policy>> => onNode((c) => c.teamApply(signed));
export const teamLeave = (): Thunk<Promise<void>> => onNode((c) => c.teamLeave());
export const auditRecent = (limit: number): Thunk<Promise<AuditEntry[]>> => onNode((c) => c.auditRecent(limit));
export const auditVerify = (): Thunk<Promise<AuditVerification>> => onNode((c) => c.auditVerify());
export const setAudit = (enabled: boolean): Thunk<Promise<boolean>> => onNode((c) => c.setAudit(enabled));
export const readShellPrefs = (): Thunk<Promise<ShellPrefsView>> => onShell((c) => c.shellPrefs());
export const setShellPrefs = (prefs: ShellPrefs): Thunk<Promise<ShellPrefsView>> =>
  onShell((c) => c.setShellPrefs(prefs));
export const testNotification = (): Thunk<Promise<void>> => onShell((c) => c.testNotification());
