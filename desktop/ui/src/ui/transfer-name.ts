import type { TFunc } from "../i18n/translate";

// The one name of a transfer, wherever it shows (the dock, both sides'
// history): the first item the sender handed over, then "+{n} more" for
// its other files; with no name known, the count alone. A name inside a
// transfer is a path below that item ("Project/sub/notes.txt"), so the
// item is its first segment.
export function topItem(name: string): string {
  const first = name.split("/").find((part) => part !== "");
  return first ?? "";
}

export interface TransferName {
  name: string;
  // "+{n} more", or nothing for a single file.
  more: string | null;
}

export function transferName(t: TFunc, first: string | null | undefined, files: number): TransferName {
  const item = first ? topItem(first) : "";
  if (item === "") return { name: t("transfers.nfiles", { n: files }), more: null };
  return { name: item, more: files > 1 ? t("hist.more", { n: files - 1 }) : null };
}

export const transferNameText = (name: TransferName): string => (name.more ? `${name.name} ${name.more}` : name.name);
