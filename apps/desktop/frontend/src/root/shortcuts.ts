// Keyboard shortcuts: the root's own (any phase, capture phase) and the main window's.

import { TOOL_SURFACES } from '../store/navigation.svelte';
import { type PageStore } from '../store/store.svelte';

type Key = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'preventDefault' | 'stopImmediatePropagation'>;

const commandKey = (e: Key): boolean => e.metaKey || e.ctrlKey;
const letter = (e: Key, l: string): boolean => e.key.toLowerCase() === l;

function swallow(e: Key): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

/** The root's keys, seen before any other handler. */
export function rootKey(store: PageStore, e: Key): void {
  if (commandKey(e) && !e.altKey && letter(e, 'g')) {
    e.preventDefault();
    store.nav.generatorHud = !store.nav.generatorHud;
    return;
  }
  if (e.key !== 'Escape') return;
  if (store.nav.generatorHud) {
    swallow(e);
    store.nav.generatorHud = false;
    return;
  }
  if (store.session.phase !== 'unlocked' && store.nav.modal !== null) {
    swallow(e);
    void store.updates.closeChromeModal();
  }
}

function typingTarget(target: EventTarget | null): boolean {
  const el = target as { tagName?: string } | null;
  const tag = el?.tagName?.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

/**
 * The main window's keys. `focusSearch` puts the focus in the search box and selects its text; the
 * main window passes its own.
 */
export function mainWindowKey(
  store: PageStore,
  e: Key & Pick<KeyboardEvent, 'target'>,
  focusSearch: () => void,
): void {
  const away = store.nav.surface === 'settings' || store.nav.surface === 'agent';
  if (commandKey(e) && !e.altKey && letter(e, 'n')) {
    if (typingTarget(e.target) || away) return;
    e.preventDefault();
    store.nav.startCreating();
    return;
  }
  if (commandKey(e) && e.key === ',') {
    e.preventDefault();
    store.nav.toggleSettings();
    return;
  }
  if (commandKey(e) && !e.altKey && letter(e, 'f')) {
    if (away) return;
    e.preventDefault();
    focusSearch();
    return;
  }
  if (e.key !== 'Escape') return;
  if (store.nav.modal !== null) {
    swallow(e);
    void store.updates.closeChromeModal();
    return;
  }
  if (away || TOOL_SURFACES.includes(store.nav.surface)) {
    e.preventDefault();
    store.nav.surface = 'vault';
  }
}
