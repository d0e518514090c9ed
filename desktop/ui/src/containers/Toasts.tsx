import { selectToasts } from "../state/ducks/toasts";
import { useSelector } from "../state/store";
import { ToastStack } from "../ui";

// The toasts, over every page.
export function ToastsContainer() {
  return <ToastStack items={useSelector(selectToasts)} />;
}
