import { useCallback, useEffect, useState } from "react";
import { WalkAwayLockCard } from "../components/settings";
import { selectNode } from "../state/ducks/node";
import { readPresenceLock, setPresenceLock } from "../state/ducks/settings";
import { useDispatch, useSelector } from "../state/store";
import type { PresenceLock } from "../types";
import { useToastFn } from "./toast";

// The walk-away lock: read once, then as each change answers it.
export function WalkAwayLockCardContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const toast = useToastFn();
  // undefined: not read yet; null: off (or unreadable).
  const [lock, setLock] = useState<PresenceLock | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    dispatch(readPresenceLock()).then(
      (current) => live && setLock(current ?? null),
      () => live && setLock(null),
    );
    return () => {
      live = false;
    };
  }, [dispatch]);
  const onApply = useCallback(
    async (device: string | null, graceSecs: number | null) => {
      const reply = await dispatch(setPresenceLock(device, graceSecs));
      setLock(reply);
      return reply;
    },
    [dispatch],
  );
  if (!state) return null;
  return <WalkAwayLockCard state={state} lock={lock} onApply={onApply} toast={toast} />;
}
