import { useCallback } from "react";
import { toast } from "../state/ducks/toasts";
import { useDispatch } from "../state/store";

// A stable function raising the store's toasts, for components that say
// what happened (and hooks of the kit that take one).
export function useToastFn(): (text: string, error?: boolean, detail?: string | null) => void {
  const dispatch = useDispatch();
  return useCallback(
    (text: string, error = false, detail: string | null = null) => dispatch(toast(text, error, detail)),
    [dispatch],
  );
}
