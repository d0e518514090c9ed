import { useMemo } from "react";
import { controlCalls } from "../state/ducks/control";
import { toast } from "../state/ducks/toasts";
import { useDispatch } from "../state/store";
import type { ToastFn } from "../ui";

// What the control cards are handed: the node's calls and the toasts, bound.
export function useControlCards(): { calls: ReturnType<typeof controlCalls>; toast: ToastFn } {
  const dispatch = useDispatch();
  return useMemo(
    () => ({
      calls: controlCalls(dispatch),
      toast: (text: string, error = false, detail: string | null = null, tag?: string) =>
        dispatch(toast(text, error, detail, tag)),
    }),
    [dispatch],
  );
}
