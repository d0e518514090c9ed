import { useCallback } from "react";
import { toast } from "../state/ducks/toasts";
import { useDispatch } from "../state/store";
import type { ToastFn } from "../ui";

// The store's toast, bound and stable, for components that say their own
// outcomes and failures (and the kit's hooks that take one).
export function useToastFn(): ToastFn {
  const dispatch = useDispatch();
  return useCallback(
    (text: string, error?: boolean, detail?: string | null, tag?: string) =>
      dispatch(toast(text, error, detail ?? null, tag)),
    [dispatch],
  );
}
