import { useEffect, useState } from "react";

// The window's start holds back the parts of its first page that lie below
// the fold (the entry says so before the first render), so that the first
// frame styles, lays out and paints only what is in view; they render right
// after that frame is painted (`showBelowFold`). A page rendered at any
// other time, and any page outside the window's start (the tests), renders
// them at once.
let holding = false;
const waiting = new Set<() => void>();

export function holdBelowFold(): void {
  holding = true;
}

export function showBelowFold(): void {
  if (!holding) return;
  holding = false;
  const shows = [...waiting];
  waiting.clear();
  for (const show of shows) show();
}

// Whether a part below the fold renders now.
export function useBelowFold(): boolean {
  const [shown, setShown] = useState(() => !holding);
  useEffect(() => {
    if (shown) return;
    if (!holding) {
      setShown(true);
      return;
    }
    const show = () => setShown(true);
    waiting.add(show);
    return () => void waiting.delete(show);
  }, [shown]);
  return shown;
}
