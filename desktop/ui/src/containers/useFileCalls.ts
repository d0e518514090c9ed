import { useMemo } from "react";
import { fileCalls } from "../state/ducks/files";
import { toast } from "../state/ducks/toasts";
import { useDispatch } from "../state/store";

// The file cards' calls and their toasts, bound to the store once.
export function useFileCalls() {
  const dispatch = useDispatch();
  return useMemo(
    () => ({
      calls: fileCalls(dispatch),
      toast: (text: string, error = false, detail: string | null = null, tag?: string) =>
        dispatch(toast(text, error, detail, tag)),
    }),
    [dispatch],
  );
}
