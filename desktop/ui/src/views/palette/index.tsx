// The command palette (Ctrl+K).
export { CommandPalette } from "./CommandPalette";
