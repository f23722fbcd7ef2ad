import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { createMenuHandler } from '../../src/root/menu';
import { PROXY_OWNER_UNCHECKED_TEXT, startRoot } from '../../src/root/lifecycle';
import type { HealthFinding, ItemSummary } from '../../src/api/types';
import { PageStore } from '../../src/store/store.svelte';
import { FakeTransport, ManualClock, held, settle } from './support';

class FakeDocument extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';
}

function setup() {
  const t = new FakeTransport().reply('get_chrome_prefs', { matrix_width: 300 });
  const clock = new ManualClock();
  const store = new PageStore({ api: createCommandApi(t), clock, storage: null });
  const menu = createMenuHandler(store, clock);
  const host = { window: new EventTarget(), document: new FakeDocument() };
  const stop = startRoot(store, menu, host as never);
  return { t, store, host, stop };
}

describe('root start', () => {
  it('says it is ready for updates only after both update events are heard, and reads the layout', async () => {
    const { t, store } = setup();
    await settle();
    expect(t.sent()).toContain('get_chrome_prefs');
    const at = (entry: string) => t.log.indexOf(entry);
    expect(t.log.filter((c) => c === 'ready_for_updates')).toHaveLength(1);
    expect(at('listen:zorv://check-updates')).toBeGreaterThanOrEqual(0);
    expect(at('listen:zorv://whats-new')).toBeGreaterThan(at('listen:zorv://check-updates'));
    expect(at('ready_for_updates')).toBeGreaterThan(at('listen:zorv://whats-new'));
    expect(store.layout.matrixWidth).toBe(300);
    // Both update events reach the store now.
    t.events.dispatch('zorv://whats-new', { releases: [{ version: '1.0.1', date: 'd', sections: [] }] });
    expect(store.nav.modal).toBe('whats_new');
  });

  it('a proxy grant brings up the CA instructions until they were shown, and closing them records it', async () => {
    const { t, store } = setup();
    await settle();
    const trust = { cert_path: '/d/mitm-ca.pem', fingerprint: 'AB:CD', shown: false, commands: {} };
    t.reply('proxy_ca_trust', () => trust);
    t.events.dispatch('zorv://proxy-ca-trust', {});
    await settle();
    expect(store.nav.modal).toBe('proxy_ca_trust');
    // A lock leaves them up: they concern the program, not the vault.
    t.events.dispatch('zorv://locked', { reason: 'manual' });
    expect(store.nav.modal).toBe('proxy_ca_trust');
    await store.nav.closeCaTrust();
    expect(store.nav.modal).toBe(null);
    expect(t.sent().filter((c) => c === 'mark_proxy_ca_shown')).toHaveLength(1);

    trust.shown = true;
    t.events.dispatch('zorv://proxy-ca-trust', {});
    await settle();
    expect(store.nav.modal).toBe(null);
    // Behind another dialog, or before the proxy has a certificate, nothing comes up.
    trust.shown = false;
    store.nav.modal = 'about';
    t.events.dispatch('zorv://proxy-ca-trust', {});
    await settle();
    expect(store.nav.modal).toBe('about');
    store.nav.modal = null;
    t.reply('proxy_ca_trust', { ...trust, fingerprint: null });
    t.events.dispatch('zorv://proxy-ca-trust', {});
    await settle();
    expect(store.nav.modal).toBe(null);
  });

  it('a record that cannot be written is reported', async () => {
    const { t, store } = setup();
    await settle();
    store.nav.modal = 'proxy_ca_trust';
    t.reject('mark_proxy_ca_shown', 'storage');
    await store.nav.closeCaTrust();
    expect(store.nav.modal).toBe(null);
    expect(store.session.notice?.tone).toBe('failure');
  });

  it('does not say ready when the check-updates subscription fails', async () => {
    const t = new FakeTransport();
    t.listenFailures.add('zorv://check-updates');
    const clock = new ManualClock();
    const store = new PageStore({ api: createCommandApi(t), clock, storage: null });
    startRoot(store, createMenuHandler(store, clock), { window: new EventTarget(), document: new FakeDocument() } as never);
    await settle();
    expect(t.sent()).not.toContain('ready_for_updates');
  });

  it('a lock event wipes with its reason; items-changed reloads only while unlocked', async () => {
    const { t, store } = setup();
    await settle();
    t.calls.length = 0;
    t.events.dispatch('zorv://items-changed', {});
    await settle();
    expect(t.sent()).toEqual([]);
    store.session.phase = 'unlocked';
    t.events.dispatch('zorv://items-changed', {});
    await settle();
    expect(t.sent()).toEqual(expect.arrayContaining(['list_items', 'list_catalog_tags', 'list_named_vaults']));
    t.events.dispatch('zorv://locked', { reason: 'sleep' });
    expect([store.session.phase, store.session.lockReason]).toEqual(['locked', 'sleep']);
  });

  it('says when the proxy cannot check who its clients are, locked or not', async () => {
    const { t, store } = setup();
    await settle();
    expect(store.session.notice).toBeNull();
    t.events.dispatch('zorv://proxy-owner-unchecked', {});
    expect(store.session.notice).toEqual({ tone: 'failure', text: PROXY_OWNER_UNCHECKED_TEXT });
  });

  it('on focus takes a parked choice and wipes after a lock it missed', async () => {
    const { t, store, host } = setup();
    await settle();
    store.session.phase = 'unlocked';
    store.session.notice = { tone: 'failure', text: 'x' };
    t.reply('take_pending_menu_action', 'show_sidebar').reply('vault_status', {
      vault_exists: true,
      unlocked: false,
      biometric_enrolled: false,
    });
    host.window.dispatchEvent(new Event('focus'));
    await settle();
    expect(store.layout.indexCollapsed).toBe(true);
    expect([store.session.phase, store.session.lockReason, store.session.notice]).toEqual(['locked', null, null]);
  });

  it('a status read on focus that outlives a lock and an unlock leaves the new session open', async () => {
    const { t, store, host } = setup();
    await settle();
    store.enterUnlocked(null);
    const status = held();
    t.reply('vault_status', () => status.promise);
    host.window.dispatchEvent(new Event('focus'));
    await settle();
    t.events.dispatch('zorv://locked', { reason: 'timeout' });
    store.enterUnlocked(null);
    // Read while the vault was locked, it says so; the page has since opened it again.
    status.resolve({ vault_exists: true, unlocked: false, biometric_enrolled: false });
    await settle();
    expect(store.session.phase).toBe('unlocked');
  });

  it('hands the document menu event to the handler, and saves the layout when hidden', async () => {
    const { t, store, host } = setup();
    await settle();
    store.session.phase = 'unlocked';
    host.document.dispatchEvent(new CustomEvent('zorv-menu-action', { detail: 'show_sidebar' }));
    expect(store.layout.indexCollapsed).toBe(true);
    host.document.visibilityState = 'hidden';
    host.document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(t.sent()).toContain('set_layout_prefs');
  });

  it('releases every subscription and listener when it goes away, also ones that complete later', async () => {
    const { t, store, host, stop } = setup();
    stop();
    await settle();
    store.session.phase = 'unlocked';
    t.events.dispatch('zorv://locked', { reason: 'timeout' });
    host.document.dispatchEvent(new CustomEvent('zorv-menu-action', { detail: 'show_sidebar' }));
    expect(store.session.phase).toBe('unlocked');
    expect(store.layout.indexCollapsed).toBe(false);
  });
});

describe('the commands one change of an item sends', () => {
  // The program's change job announces "zorv://items-changed" once it is done and the command answers
  // after that: the fake answers the same way, the announcement first.
  const ID = 'a'.repeat(32);
  const summary = (id: string): ItemSummary => ({ id, kind: 'login', title: id, tags: [], created_at: 1, modified_at: 2 });
  const finding = { id: 'f', item_id: ID, severity: 'critical', message: 'm' } as unknown as HealthFinding;

  it.each([
    ['a creation', [], (s: PageStore) => s.items.createItem({ kind: 'login' }), ['create_item', 'list_items', 'check_item_health'], 1],
    ['an edit', [summary(ID)], (s: PageStore) => s.items.updateItem(ID, { kind: 'login' }), ['update_item', 'list_items', 'check_item_health'], 1],
    ['a deletion', [summary(ID)], (s: PageStore) => s.items.deleteItem(ID), ['delete_item', 'list_items'], 0],
  ] as const)('%s sends the change, then reads what it changed once', async (_, before, run, commands, count) => {
    const { t, store } = setup();
    let stored: ItemSummary[] = [...before];
    const announced = (change: () => unknown) => () => {
      const answer = change();
      t.events.dispatch('zorv://items-changed', {});
      return answer;
    };
    t.reply('list_items', () => stored)
      .reply('list_catalog_tags', [])
      .reply('list_named_vaults', () => [{ id: '', name: 'default', is_active: true, item_count: stored.length }])
      .reply('check_vault_health', () => (stored.length > 0 ? [finding] : []))
      .reply('check_item_health', [])
      .reply('create_item', announced(() => ((stored = [summary(ID)]), { id: ID })))
      .reply('update_item', announced(() => ({ id: ID })))
      .reply('delete_item', announced(() => ((stored = []), null)));
    store.enterUnlocked({ item_count: before.length, created_at: 1, modified_at: 2 });
    await store.items.loadItems();
    await settle();
    t.calls.length = 0;

    await run(store);
    await settle();
    expect(t.sent()).toEqual(commands);
    // What the change altered shows all the same: the list, the vault's counts, the findings.
    expect(store.items.items.map((i) => i.id)).toEqual(stored.map((i) => i.id));
    expect([store.items.summary?.item_count, store.items.namedVaults[0]?.item_count]).toEqual([count, count]);
    expect(store.health.healthAlerts).toEqual([]);
    expect(store.items.selectedId).toBe(count === 1 ? ID : null);

    // An announcement of a change made elsewhere still reloads.
    t.calls.length = 0;
    t.events.dispatch('zorv://items-changed', {});
    await settle();
    expect(t.sent()).toEqual(['list_items', 'list_catalog_tags', 'list_named_vaults', 'check_vault_health']);
  });
});
