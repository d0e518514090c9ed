import { render, renderHook, type RenderHookOptions } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { vi } from "vitest";
import { resetClientsForTests, type Client, type ShellClient, type UpdateClient } from "../../src/client";
import { I18nProvider } from "../../src/i18n/i18n";
import { translator } from "../../src/i18n/translate";
import type { EventSlices } from "../../src/state/events";
import type { StoreState } from "../../src/state/kit";
import { createAppStore, StoreProvider, useSelector, type AppStore } from "../../src/state/store";
import { selectToasts } from "../../src/state/ducks/toasts";
import { ToastStack } from "../../src/ui";

export interface StoreOptions {
  // The node's client, the shell's and the updater's, in the place of the page's.
  client?: Client;
  shell?: ShellClient;
  update?: UpdateClient;
  // The store's first state, and what the node's events had filled before.
  state?: Partial<StoreState>;
  preload?: Partial<EventSlices>;
  // Show the store's toasts below the element, as the root does.
  toasts?: boolean;
  // Listen to the node's events (the default), or leave the store to the test.
  connect?: boolean;
  // The page's language (English unless named).
  lang?: "en" | "ko";
}

export type ToastSpy = ReturnType<typeof vi.fn<(text: string, error: boolean, detail: string | null) => void>>;

// A store on the given clients, in English, with every toast it raises
// recorded (text, whether an error, its details).
export function storeFor(options: StoreOptions = {}): { store: AppStore; toast: ToastSpy } {
  const { client, shell, update, state = {}, preload, lang = "en" } = options;
  const instead = {
    ...(client ? { node: client } : {}),
    ...(shell ? { shell } : {}),
    ...(update ? { update } : {}),
  };
  if (Object.keys(instead).length > 0) resetClientsForTests(instead);
  const first = preload
    ? { ...state, feed: { ...createAppStore().getState().feed, ...state.feed, ...preload } }
    : state;
  const store = createAppStore({}, first);
  store.setTranslator(translator(lang));
  const toast: ToastSpy = vi.fn();
  let seen = store.getState().toastSeq;
  store.subscribe(() => {
    const { toasts, toastSeq } = store.getState();
    for (const x of toasts) if (x.id > seen) toast(x.text, x.error, x.detail ?? null);
    seen = toastSeq;
  });
  return { store, toast };
}

function StoreToasts() {
  return <ToastStack items={useSelector(selectToasts)} />;
}

function StoreHost({
  store,
  toasts,
  connect,
  lang,
  children,
}: {
  store: AppStore;
  toasts: boolean;
  connect: boolean;
  lang: "en" | "ko";
  children?: ReactNode;
}) {
  return (
    <I18nProvider initial={{ pref: lang, lang }}>
      <StoreProvider store={store} connect={connect}>
        {children}
        {toasts && <StoreToasts />}
      </StoreProvider>
    </I18nProvider>
  );
}

const wrapperOf =
  (store: AppStore, { toasts = false, connect = true, lang = "en" }: StoreOptions) =>
  ({ children }: { children?: ReactNode }) => (
    <StoreHost store={store} toasts={toasts} connect={connect} lang={lang}>
      {children}
    </StoreHost>
  );

// The element under a store of its own, the way the root hands one over
// (the store listening to the node while mounted).
export function renderWithStore(element: ReactElement, options: StoreOptions = {}) {
  const { store, toast } = storeFor(options);
  const rendered = render(element, { wrapper: wrapperOf(store, options) });
  return { ...rendered, store, toast };
}

// A hook under such a store.
export function renderHookWithStore<R>(
  hook: () => R,
  options: StoreOptions = {},
  more: Omit<RenderHookOptions<unknown>, "wrapper"> = {},
) {
  const { store, toast } = storeFor(options);
  const rendered = renderHook(hook, { ...more, wrapper: wrapperOf(store, options) });
  return { ...rendered, store, toast };
}
