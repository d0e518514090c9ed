import { CommandPalette } from "../views/palette/CommandPalette";
import { useLegacyViewContext } from "./legacy-context";
import { useNavActions } from "./nav";

// The command palette, while open.
export function CommandPaletteContainer() {
  const ctx = useLegacyViewContext();
  const { closePalette } = useNavActions();
  return <CommandPalette ctx={ctx} onClose={closePalette} />;
}
