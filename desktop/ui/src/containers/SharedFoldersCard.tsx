import { SharedFoldersCard } from "../views/files";
import { useLegacyApp } from "./legacy-context";

// The settings page's folders shared with other devices.
export function SharedFoldersCardContainer() {
  return <SharedFoldersCard toast={useLegacyApp().toast} />;
}
