import type { TransferRecord } from "../../types";
import type { IconName } from "../../ui";

export type FileKind = "image" | "video" | "audio" | "document" | "archive" | "app" | "other";

// Tested in this order; the first kind that lists the extension wins.
const KINDS: [FileKind, string][] = [
  ["image", "jpg jpeg png gif webp heic heif avif bmp tif tiff svg raw dng cr2 nef arw"],
  ["video", "mp4 mov m4v mkv webm avi wmv 3gp mts"],
  ["audio", "mp3 m4a aac wav flac ogg opus wma amr"],
  ["document", "pdf doc docx xls xlsx ppt pptx hwp hwpx odt ods odp rtf txt md csv pages numbers key epub"],
  ["archive", "zip 7z rar tar gz tgz bz2 xz zst"],
  ["app", "exe msi msix apk aab dmg pkg deb rpm appimage bat cmd ps1 sh"],
];
const BY_EXTENSION = new Map<string, FileKind>();
for (const [kind, list] of KINDS) {
  for (const ext of list.split(" ")) if (!BY_EXTENSION.has(ext)) BY_EXTENSION.set(ext, kind);
}

export const FILE_KINDS: FileKind[] = [...KINDS.map(([kind]) => kind), "other"];

export const KIND_ICON: Record<FileKind, IconName> = {
  image: "image",
  video: "video",
  audio: "volume",
  document: "file",
  archive: "folder",
  app: "settings",
  other: "file",
};

// By the final extension only: "photos.tar.gz" is an archive, "README" other.
export function fileKind(name: string): FileKind {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "other";
  return BY_EXTENSION.get(name.slice(dot + 1).toLowerCase()) ?? "other";
}

const recordKinds = new WeakMap<object, FileKind>();

// The kind most of the record's files have; on a tie the one met first.
// Kept per record: a row asks on every repaint of the list.
export function recordKind(record: Pick<TransferRecord, "files">): FileKind {
  let kind = recordKinds.get(record);
  if (kind === undefined) {
    kind = dominantKind(record.files);
    recordKinds.set(record, kind);
  }
  return kind;
}

function dominantKind(files: TransferRecord["files"]): FileKind {
  // A map keeps the order kinds were first met, so a strict comparison keeps the earlier one on a tie.
  const counts = new Map<FileKind, number>();
  for (const file of files) {
    const kind = fileKind(file.name);
    counts.set(kind, (counts.get(kind) ?? 0) + 1);
  }
  let best: FileKind = "other";
  let bestCount = 0;
  for (const [kind, count] of counts) {
    if (count > bestCount) {
      best = kind;
      bestCount = count;
    }
  }
  return best;
}
