import { AiPage as View } from "../views/tools";
import { useLegacyViewContext } from "./legacy-context";

// The assistant.
export function AiPageContainer() {
  return <View ctx={useLegacyViewContext()} />;
}
