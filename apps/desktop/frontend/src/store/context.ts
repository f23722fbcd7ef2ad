import { getContext, setContext } from 'svelte';
import type { VaultStore } from './store.svelte';

const KEY = Symbol('zorv-store');

export function provideStore(store: VaultStore): void {
  setContext(KEY, store);
}

/** The page's one store, for any component under the root. */
export function useStore(): VaultStore {
  const store = getContext<VaultStore | undefined>(KEY);
  if (!store) throw new Error('no store: the component is not under the root');
  return store;
}
