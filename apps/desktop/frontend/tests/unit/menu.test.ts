import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import type { ItemSummary } from '../../src/api/types';
import { createMenuHandler, MENU_ACTIONS, menuActionId } from '../../src/root/menu';
import type { Phase } from '../../src/store/session.svelte';
import { PageStore } from '../../src/store/store.svelte';
import { FakeTransport, ManualClock, settle } from './support';

function setup(phase: Phase = 'unlocked') {
  const t = new FakeTransport();
  const clock = new ManualClock();
  const store = new PageStore({ api: createCommandApi(t), clock, storage: null });
  store.session.phase = phase;
  const menu = createMenuHandler(store, clock);
  return { t, clock, store, menu };
}

const login: ItemSummary = { id: 'a'.repeat(32), kind: 'login', title: 'L', tags: [], created_at: 1, modified_at: 1 };
const db: ItemSummary = { ...login, id: 'b'.repeat(32), kind: 'database' };

describe('menu action handler', () => {
  it('knows the 44 menu ids', () => {
    expect(Object.keys(MENU_ACTIONS)).toHaveLength(44);
  });

  it.each([
    ['an id', 'settings', 'settings'],
    ['a record', { id: 'settings' }, 'settings'],
    ['a record without id', { name: 'settings' }, ''],
    ['a number', 7, ''],
    ['nothing', null, ''],
  ])('reads %s', (_, input, id) => {
    expect(menuActionId(input)).toBe(id);
  });

  it('runs a choice that arrives as event and as document event once; twice a second apart', () => {
    const { clock, store, menu } = setup();
    menu.handle({ id: 'show_sidebar' });
    clock.advance(40);
    menu.handle('show_sidebar');
    expect(store.layout.indexCollapsed).toBe(true);
    clock.advance(1000);
    menu.handle({ id: 'show_sidebar' });
    expect(store.layout.indexCollapsed).toBe(false);
  });

  it('lets a different id through at once', () => {
    const { store, menu } = setup();
    menu.handle('show_sidebar');
    menu.handle('expand_groups');
    expect(store.layout.indexCollapsed).toBe(true);
    expect(store.layout.expandedKindGroups.size).toBe(3);
  });

  it('while locked runs only the tools, help and recovery; copy_password sends nothing', async () => {
    const { t, store, menu, clock } = setup('locked');
    store.items.selectedId = login.id;
    store.items.items = [login];
    menu.handle('copy_password');
    menu.handle('settings');
    menu.handle('new_item');
    await settle();
    expect(t.sent()).toEqual([]);
    expect(store.nav.surface).toBe('vault');
    clock.advance(500);
    menu.handle('tool_generator');
    expect(store.nav.surface).toBe('generator');
    menu.handle('help_shortcuts');
    expect(store.nav.modal).toBe('shortcuts');
  });

  it.each([
    ['copy_password', login, 'copy_field', { itemId: login.id, field: 'password', branch: null }],
    ['copy_username', login, 'copy_field', { itemId: login.id, field: 'username', branch: null }],
    ['copy_card_number', login, 'copy_field', { itemId: login.id, field: 'card_number', branch: null }],
    ['copy_totp', login, 'copy_totp', { itemId: login.id }],
    ['copy_env', login, 'copy_env', { itemId: login.id, branch: null }],
    ['copy_connection_string', db, 'copy_derived', { itemId: db.id, format: 'db_postgresql' }],
  ])('%s on the selected item sends %s', async (id, selected, cmd, args) => {
    const { t, store, menu } = setup();
    store.items.items = [selected];
    store.items.selectedId = selected.id;
    menu.handle(id);
    await settle();
    expect(t.calls).toEqual([{ cmd, args }]);
  });

  it('does nothing for a copy without selection, a connection string of a login, or an unknown id', async () => {
    const { t, store, menu, clock } = setup();
    menu.handle('copy_password');
    store.items.items = [login];
    store.items.selectedId = login.id;
    clock.advance(400);
    menu.handle('copy_connection_string');
    menu.handle('not_a_menu_id');
    await settle();
    expect(t.sent()).toEqual([]);
  });

  it('opens create_vault unless the vault is read-only, delete_confirm only with a selection', () => {
    const { store, menu, clock } = setup();
    store.items.summary = { item_count: 0, created_at: 0, modified_at: 0, read_only: true };
    menu.handle('create_new_vault');
    expect(store.nav.modal).toBeNull();
    menu.handle('delete_item');
    expect(store.nav.modal).toBeNull();
    store.items.summary = { ...store.items.summary, read_only: false };
    clock.advance(400);
    menu.handle('create_new_vault');
    expect(store.nav.modal).toBe('create_vault');
  });

  it.each([
    ['import_keepass', { surface: 'settings', dataNav: 'import', pendingImport: 'keepass' }],
    ['import_1password', { pendingImport: 'one_password' }],
    ['about', { surface: 'settings', generalNav: 'origin' }],
    ['show_heatmap', { surface: 'settings', settingsTab: 'data', dataNav: 'inventory' }],
    ['generate_recovery', { settingsTab: 'security', securityNav: 'recovery' }],
    ['vault_health', { surface: 'vault', healthOpen: true }],
    ['search_vault', { searchFocusEpoch: 1 }],
    ['edit_item', { editEpoch: 1 }],
    ['reveal_secret', { unmaskEpoch: 1 }],
  ])('%s', (id, expected) => {
    const { store, menu } = setup();
    menu.handle(id);
    expect(store.snapshot()).toMatchObject(expected);
  });

  it('recover_shares while unlocked wipes and locks the vault', async () => {
    const { t, store, menu } = setup();
    menu.handle('recover_shares');
    await settle();
    expect(store.session.phase).toBe('locked');
    expect(store.session.lockReason).toBe('manual');
    expect(store.session.unlockRecovery).toBe(true);
    expect(t.sent()).toEqual(['lock_vault']);
  });

  describe('parked choices', () => {
    it('runs a parked choice, never one already delivered by event, and ignores a failed take', async () => {
      const { t, store, menu, clock } = setup();
      t.reply('take_pending_menu_action', 'show_sidebar');
      await menu.takePending();
      expect(store.layout.indexCollapsed).toBe(true);

      clock.advance(1000);
      menu.handle('expand_groups');
      clock.advance(1000);
      t.reply('take_pending_menu_action', 'expand_groups');
      store.layout.collapseKindGroups();
      await menu.takePending();
      expect(store.layout.expandedKindGroups.size).toBe(0);

      // The event is forgotten after the take it preceded.
      clock.advance(1000);
      await menu.takePending();
      expect(store.layout.expandedKindGroups.size).toBe(3);

      t.reject('take_pending_menu_action', 'Command take_pending_menu_action not found');
      await menu.takePending();
      await settle();
      expect(store.session.notice).toBeNull();
    });

    it('answers null when nothing is parked', async () => {
      const { t, store, menu } = setup();
      t.reply('take_pending_menu_action', null);
      await menu.takePending();
      expect(store.nav.surface).toBe('vault');
    });
  });
});
