// The command palette (Ctrl+K): its list, matcher and remembered commands.
export { CommandPalette } from "./CommandPalette";
export { matchText, scoreCommand } from "./match";
export { readRecent, rememberRun, RECENT_KEY } from "./recent";
export type { Group, PaletteCommand, PaletteRow } from "./rows";
