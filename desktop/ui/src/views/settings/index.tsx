export { SettingsPage } from "./SettingsPage";
export { WalkAwayLockCard } from "./WalkAwayLockCard";
export { HotspotJoinCard } from "./HotspotJoinCard";
export { OrganisationCard } from "./OrganisationCard";
export { AuditLogCard } from "./AuditLogCard";
export { ShellSettingsCards } from "./ShellSettingsCards";
export { acceleratorFromKey, formatAccelerator } from "./accelerator";
