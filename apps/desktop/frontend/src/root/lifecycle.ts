// What the root connects to the outside when it mounts, in order, and releases when it goes away.

import { MENU_DOCUMENT_EVENT, type Unsubscribe } from '../bridge';
import {
  onCheckUpdates,
  onClipboardCleared,
  onGrantRequest,
  onItemsChanged,
  onLocked,
  onMenuAction,
  onProxyOwnerUnchecked,
  onProxyCaTrust,
  onUpdateProgress,
  onWhatsNew,
} from '../api/events';
import type { PageStore } from '../store/store.svelte';
import type { MenuHandler } from './menu';
import { rootKey } from './shortcuts';

export const PENDING_REQUEST_POLL_MS = 30_000;

/** Shown once when the token proxy cannot tell which user its clients run as, and so refuses them all. */
export const PROXY_OWNER_UNCHECKED_TEXT =
  'The token proxy refuses every client: it cannot check which user a connection comes from, because the ' +
  "kernel's socket diagnostics are missing or blocked on this system.";

export interface RootHost {
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
}

/** When the window regains focus: a parked menu choice, and a lock the page may have missed. */
export async function onFocus(store: PageStore, menu: MenuHandler): Promise<void> {
  void menu.takePending();
  if (store.session.phase !== 'unlocked') return;
  const session = store.session.generation;
  try {
    const status = await store.api.vaultStatus();
    // A status taken before a lock and an unlock says nothing about the session now open.
    if (!status.unlocked && store.session.current(session) && store.session.phase === 'unlocked') store.wipe(null);
  } catch {
    // The next focus asks again.
  }
}

export function startRoot(store: PageStore, menu: MenuHandler, host: RootHost): () => void {
  let stopped = false;
  const releases: Unsubscribe[] = [];
  const hold = (sub: Promise<Unsubscribe>): Promise<void> =>
    sub.then((off) => {
      // A subscription that completes after the root went away is released at once.
      if (stopped) off();
      else releases.push(off);
    });
  // A failed subscription has been reported by the façade; the page goes on without it.
  const keep = (sub: Promise<Unsubscribe>): void => void hold(sub).catch(() => {});

  // 1. The events that drive the store.
  keep(onLocked(store.api, (p) => store.wipe(p?.reason ?? null)));
  keep(onItemsChanged(store.api, () => store.items.changedElsewhere()));
  keep(onClipboardCleared(store.api, () => (store.nav.clipboardEpoch += 1)));
  keep(
    onGrantRequest(store.api, async () => {
      if (!store.session.unlocked) return;
      await store.agent.refreshPendingRequests();
      store.nav.openGrantRequests();
    }),
  );
  keep(onUpdateProgress(store.api, (p) => store.updates.applyUpdateProgress(p)));
  keep(onMenuAction(store.api, (p) => menu.handle(p, 'event')));
  keep(onProxyOwnerUnchecked(store.api, () => store.session.fail(PROXY_OWNER_UNCHECKED_TEXT)));
  keep(onProxyCaTrust(store.api, () => void store.nav.offerCaTrust()));

  // 2. The program starts its start-up checks only once both update events are heard.
  void (async () => {
    try {
      await hold(onCheckUpdates(store.api, (p) => void store.updates.checkForUpdates(p.reason)));
      if (stopped) return;
      await hold(onWhatsNew(store.api, (p) => store.updates.onWhatsNew(p.releases)));
      if (stopped) return;
      await store.api.readyForUpdates();
    } catch {
      // The checks then simply do not run in this process.
    }
  })();

  // 3. Window and document listeners, then the layout.
  const focus = () => void onFocus(store, menu);
  const menuEvent = (e: Event) => menu.handle((e as CustomEvent).detail, 'event');
  const visibility = () => {
    void onFocus(store, menu);
    if (host.document.visibilityState === 'hidden') void store.layout.flushChromeSave();
  };
  const pageHide = () => void store.layout.flushChromeSave();
  host.window.addEventListener('focus', focus);
  host.document.addEventListener(MENU_DOCUMENT_EVENT, menuEvent);
  host.document.addEventListener('visibilitychange', visibility);
  host.window.addEventListener('pagehide', pageHide);
  void store.layout.loadChrome();

  // 4. The root's keys, before anyone else's.
  const key = (e: Event) => rootKey(store, e as KeyboardEvent);
  host.window.addEventListener('keydown', key, true);

  return () => {
    stopped = true;
    for (const off of releases.splice(0)) off();
    host.window.removeEventListener('focus', focus);
    host.document.removeEventListener(MENU_DOCUMENT_EVENT, menuEvent);
    host.document.removeEventListener('visibilitychange', visibility);
    host.window.removeEventListener('pagehide', pageHide);
    host.window.removeEventListener('keydown', key, true);
    void store.layout.flushChromeSave();
  };
}

/** The pending grant-request poll: at once and every 30 s while unlocked. Returns its stop. */
export function pollPendingRequests(store: PageStore): () => void {
  void store.agent.refreshPendingRequests();
  const id = store.clock.setInterval(() => void store.agent.refreshPendingRequests(), PENDING_REQUEST_POLL_MS);
  return () => store.clock.clearInterval(id);
}
