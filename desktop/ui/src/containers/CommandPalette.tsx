import { CommandPalette } from "../views/palette/CommandPalette";
import { useLegacyViewContext, useNavActions } from "./legacy-context";

// The command palette, while open.
export function CommandPaletteContainer() {
  const ctx = useLegacyViewContext();
  const { closePalette } = useNavActions();
  return <CommandPalette ctx={ctx} onClose={closePalette} />;
}
