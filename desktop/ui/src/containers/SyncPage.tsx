import { SyncPage as View } from "../views/files";
import { useLegacyViewContext } from "./legacy-context";

// Folders kept in step and backups.
export function SyncPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
