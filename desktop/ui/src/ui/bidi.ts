import { keptApart, withoutDirectionControls } from "../i18n/translate";

// Text another device chose (a notification's title, a shared file's name,
// a search hit, a clipboard note) is shown as it reads, not as its invisible
// direction controls would reorder it: "report" U+202E "fdp.exe" must not
// read as a PDF. The node cleans device and received file names; every other
// remote text passes through here before it is shown. The translations keep
// every value they put into a sentence apart from it the same way.

// The text without direction controls.
export const cleanRemote = withoutDirectionControls;

// The same, or nothing for nothing.
export function cleanRemoteOrNull(text: string | null | undefined): string | null {
  return text === null || text === undefined ? null : cleanRemote(text);
}

// A name to put inside a sentence built here rather than by a translation:
// cleaned, and kept to itself when it holds right-to-left letters.
export const isolate = keptApart;
