// The command palette (Ctrl+K), and what the window does with files dropped
// onto it.
export { CommandPalette } from "./CommandPalette";
export { DropLayer } from "./DropLayer";
