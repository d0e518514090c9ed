import { createElement, use, type ComponentType } from "react";
import { showBelowFold } from "../ui/below-fold";

// A piece of the window that its first page does not show comes in a script
// of its own, so that the start reads and runs only what that page needs.
// Every such piece is fetched once the first page is painted
// (`loadTheRest`); one shown before then waits for its script inside the
// nearest Suspense boundary. Once loaded it renders at once, as any other.
export type LaterComponent<P> = ComponentType<P> & { load: () => Promise<void> };

const everyLoad: (() => Promise<void>)[] = [];

export function later<P extends object>(load: () => Promise<ComponentType<P>>): LaterComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const start = (): Promise<void> => {
    if (!loading) {
      const pending = load().then((component) => {
        loaded = component;
      });
      loading = pending;
      // A failed fetch is tried again by the next render that needs it.
      pending.catch(() => {
        if (loading === pending) loading = null;
      });
    }
    return loading;
  };
  function Later(props: P) {
    if (!loaded) use(start());
    return createElement(loaded!, props);
  }
  Later.load = () => start().catch(() => {});
  everyLoad.push(Later.load);
  return Later;
}

let fetching = false;

// Once the first page is painted: a frame's callback runs before that frame
// is drawn, so the parts held below the fold render and the fetches start
// in the turn after the next one.
export function loadTheRest(): void {
  if (fetching) return;
  fetching = true;
  // Each load is made once; one that failed is made again by a later call.
  const fetchAll = () => {
    fetching = false;
    showBelowFold();
    for (const load of everyLoad) void load();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(fetchAll, 0));
  else setTimeout(fetchAll, 0);
}
