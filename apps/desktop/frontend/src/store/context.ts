import { getContext, setContext } from 'svelte';
import type { DragRecord, Unsubscribe } from '../bridge';
import type { PageStore } from './store.svelte';

const KEY = Symbol('zorv-store');

export function provideStore(store: PageStore): void {
  setContext(KEY, store);
}

/** The page's one store, for any component under the root. */
export function useStore(): PageStore {
  const store = getContext<PageStore | undefined>(KEY);
  if (!store) throw new Error('no store: the component is not under the root');
  return store;
}

/** Subscribes to the window's file drags; resolves with the unsubscribe. */
export type DragSource = (handler: (record: DragRecord) => void) => Promise<Unsubscribe>;

const DRAGS = Symbol('zorv-drags');

export function provideDrags(source: DragSource): void {
  setContext(DRAGS, source);
}

/** The window's file drags, for the surfaces that take dropped files; none outside the root. */
export function useDrags(): DragSource | null {
  return getContext<DragSource | undefined>(DRAGS) ?? null;
}

/** Hands every drag to `handler` until the returned stop is called (a component's teardown). */
export function watchDrags(source: DragSource | null, handler: (record: DragRecord) => void): () => void {
  if (!source) return () => {};
  let off: Unsubscribe | null = null;
  let gone = false;
  source(handler)
    .then((u) => (gone ? u() : (off = u)))
    .catch(() => {});
  return () => {
    gone = true;
    off?.();
  };
}
