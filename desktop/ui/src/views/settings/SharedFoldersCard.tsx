// Stands in for the shared-folder list of the file views until they are
// joined: the settings page only places it.
export function SharedFoldersCard(_props: { toast: (text: string, error?: boolean) => void }) {
  return null;
}
