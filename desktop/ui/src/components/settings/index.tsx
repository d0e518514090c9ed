export { SettingsPage, type SettingsCards, type SettingsPageProps } from "./SettingsPage";
export { WalkAwayLockCard } from "./WalkAwayLockCard";
export { HotspotJoinCard } from "./HotspotJoinCard";
export { OrganisationCard, type OrganisationCalls } from "./OrganisationCard";
export { AuditLogCard, type AuditCalls } from "./AuditLogCard";
export { ShellSettingsCards, type ShellPrefsCalls } from "./ShellSettingsCards";
export { acceleratorFromKey, formatAccelerator } from "./accelerator";
