import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import type { HealthFinding, ItemSummary } from '../../src/api/types';
import { DISMISSED_KEY } from '../../src/store/health.svelte';
import { Slice } from '../../src/store/slice';
import { PageStore, STORE_MEMBERS } from '../../src/store/store.svelte';
import { FakeTransport, ManualClock, MemoryStorage, held, settle } from './support';

const item = (id: string, kind: string, tags: string[] = [], created = 10, modified = 20): ItemSummary => ({
  id,
  kind,
  title: id,
  tags,
  created_at: created,
  modified_at: modified,
});

const finding = (id: string, severity: HealthFinding['severity'], itemId = 'i1', kind = 'weak'): HealthFinding => ({
  id,
  item_id: itemId,
  severity,
  kind,
  message: `${id} message`,
});

function make(t = new FakeTransport(), storage: MemoryStorage | null = new MemoryStorage()) {
  const clock = new ManualClock();
  const store = new PageStore({ api: createCommandApi(t), clock, storage });
  return { t, clock, store, storage };
}

describe('wipe', () => {
  it('drops vault state and keeps the look, the layout, the navigation, the update state and chrome modals', () => {
    const { store } = make();
    store.enterUnlocked({ item_count: 2, created_at: 1, modified_at: 2 });
    Object.assign(store.items, {
      items: [item('a', 'login')],
      selectedId: 'a',
      query: 'x',
      searchResults: [item('a', 'login')],
      kindFilter: 'keys',
      tagFilter: 'work',
    });
    Object.assign(store.nav, {
      surface: 'settings',
      settingsTab: 'security',
      securityNav: 'recovery',
      agentNav: 'grant_log',
      clipboardEpoch: 4,
      editEpoch: 3,
    });
    Object.assign(store.settings, { phosphor: 'ivory', typeface: 'inter', textSize: 'large' });
    Object.assign(store.layout, { indexWidth: 300, matrixWidth: 333 });
    Object.assign(store.session, { notice: { tone: 'failure', text: 'x' }, unlockRecovery: true });
    store.health.healthAlerts = [finding('f1', 'critical')];
    store.updates.updateInfo = { version: '9.9.9' };
    store.layout.expandedKindGroups = new Set(['data']);
    const epoch = store.items.searchEpoch;

    store.wipe('timeout');

    expect(store.session.phase).toBe('locked');
    expect(store.session.lockReason).toBe('timeout');
    expect(store.items.summary).toBeNull();
    expect(store.items.items).toEqual([]);
    expect(store.items.selectedId).toBeNull();
    expect(store.items.query).toBe('');
    expect(store.items.searchResults).toBeNull();
    expect(store.items.searchEpoch).toBe(epoch + 1);
    expect(store.items.kindFilter).toBe('all');
    expect(store.items.tagFilter).toBeNull();
    expect(store.nav.surface).toBe('vault');
    expect(store.nav.agentNav).toBe('requests');
    expect(store.session.notice).toBeNull();
    expect(store.health.healthAlerts).toEqual([]);
    expect(store.nav.editEpoch).toBe(0);
    expect(store.session.sessionBegan).toBe(0);
    // kept
    expect(store.nav.settingsTab).toBe('security');
    expect(store.nav.securityNav).toBe('recovery');
    expect([store.settings.phosphor, store.settings.typeface, store.settings.textSize]).toEqual(['ivory', 'inter', 'large']);
    expect([store.layout.indexWidth, store.layout.matrixWidth]).toEqual([300, 333]);
    expect([...store.layout.expandedKindGroups]).toEqual(['data']);
    expect(store.updates.updateInfo).toEqual({ version: '9.9.9' });
    expect(store.nav.clipboardEpoch).toBe(4);
    expect(store.session.unlockRecovery).toBe(true);
  });

  it.each([
    ['update_available', 'update_available'],
    ['whats_new', 'whats_new'],
    ['licenses', 'licenses'],
    ['delete_confirm', null],
    ['change_password', null],
  ] as const)('leaves the modal %s as %s', (open, after) => {
    const { store } = make();
    store.nav.modal = open;
    store.wipe(null);
    expect(store.nav.modal).toBe(after);
  });

  it('a "locked" answer from any command wipes without reason or notice', async () => {
    const t = new FakeTransport().reject('get_item', 'locked');
    const { store } = make(t);
    store.enterUnlocked(null);
    store.session.notice = { tone: 'failure', text: 'older' };
    expect(await store.items.loadDetail('a')).toBeNull();
    expect(store.session.phase).toBe('locked');
    expect(store.session.lockReason).toBeNull();
    expect(store.session.notice).toBeNull();
  });
});

describe('sessions', () => {
  const MAIN = [item('m1', 'login'), item('m2', 'note')];
  const settings = { auto_lock_timeout_secs: 60, clipboard_clear_secs: 45, biometric_enabled: false, phosphor: 'ivory', typeface: 'inter', text_size: 'large' };

  // Each read: the command it waits on, the answer of the session that asked, how the page starts
  // it, and what of the store the answer would fill.
  const READS: [string, string, unknown, (s: PageStore) => Promise<unknown>, (s: PageStore) => unknown][] = [
    ['the item list', 'list_items', MAIN, (s) => s.items.loadItems(), (s) => s.items.items],
    ['the named vaults', 'list_named_vaults', [{ id: 'v', name: 'main', is_active: true, item_count: 2 }], (s) => s.items.loadNamedVaults(), (s) => s.items.namedVaults],
    ['the settings', 'get_settings', settings, (s) => s.settings.loadSettings(), (s) => [s.settings.phosphor, s.settings.typeface, s.settings.textSize, s.settings.autoLockSecs]],
    ['the health', 'check_vault_health', [finding('f1', 'critical', 'm1')], (s) => s.health.loadHealth(), (s) => s.health.healthAlerts],
    ['one item\'s health', 'check_item_health', [finding('f1', 'critical', 'm1')], (s) => s.health.refreshItemHealth('m1'), (s) => s.health.healthAlerts],
    ['the grant requests', 'list_grant_requests', [{ request_id: 'r' }], (s) => s.agent.refreshPendingRequests(), (s) => s.agent.pendingRequestCount],
    ['a catalog write', 'set_catalog_tags', null, (s) => s.items.setCatalogTags(['main-only']), (s) => s.items.heldTags],
  ];

  /**
   * An unlocked store whose `cmd` waits for `answer` until `lock` is called; the same command asked
   * after that (by the next session) is never answered, so only the old answer can arrive.
   */
  function start(cmd: string) {
    const answer = held();
    let holding = true;
    const t = new FakeTransport()
      .reply('get_settings', settings)
      .reply('list_named_vaults', [])
      .reply('list_catalog_tags', ['main-only'])
      .reply(cmd, () => (holding ? answer.promise : new Promise(() => {})));
    const made = make(t);
    made.store.enterUnlocked({ item_count: 2, created_at: 1, modified_at: 2 });
    const lock = (reason: 'timeout' | 'manual' | 'sleep') => {
      holding = false;
      made.store.wipe(reason);
    };
    return { ...made, answer, lock };
  }

  it.each(READS)('%s answered after a lock leaves the locked page empty and the next session too', async (_, cmd, value, read, member) => {
    const { store, answer, lock } = start(cmd);
    const pending = read(store);
    lock('timeout');
    const locked = JSON.parse(JSON.stringify(member(store)));
    answer.resolve(value);
    await pending;
    await settle();
    expect(member(store)).toEqual(locked);
    expect(store.session.lockReason).toBe('timeout');

    // Unlocked into the other region before the old answer came: nothing of it shows there either.
    const { store: next, answer: late, lock: lockNext } = start(cmd);
    const stale = read(next);
    lockNext('manual');
    next.enterUnlocked({ item_count: 0, created_at: 0, modified_at: 0 });
    await settle();
    const fresh = JSON.parse(JSON.stringify(member(next)));
    late.resolve(value);
    await stale;
    await settle();
    expect(member(next)).toEqual(fresh);
    expect(next.session.phase).toBe('unlocked');
  });

  it.each(READS)('a "locked" answer to a read of %s sent before the lock keeps the reason the lock gave', async (_, cmd, _value, read) => {
    const { store, answer, lock } = start(cmd);
    const pending = read(store);
    lock('timeout');
    answer.reject('locked');
    await pending;
    await settle();
    expect(store.session.phase).toBe('locked');
    expect(store.session.lockReason).toBe('timeout');
  });

  it.each(['locked', 'not_found'])('a "%s" answer of an ended session neither locks the next one nor raises a notice', async (code) => {
    const { t, store, answer } = start('get_item');
    t.reply('list_items', MAIN);
    const pending = store.items.loadDetail('m1');
    store.wipe('sleep');
    store.enterUnlocked(null);
    const before = t.sent().length;
    answer.reject(code);
    expect(await pending).toBeNull();
    expect(store.session.phase).toBe('unlocked');
    expect(store.session.notice).toBeNull();
    // Nor does a stale item reload the new session's list.
    expect(t.sent().slice(before)).toEqual([]);
  });

  it('a detail answered after a lock is not handed to the page', async () => {
    const { store, answer } = start('get_item');
    const pending = store.items.loadDetail('m1');
    store.wipe('manual');
    answer.resolve({ id: 'm1', title: 'main secret' });
    expect(await pending).toBeNull();
  });

  it('a view\'s failure handler belongs to the session it was made in', async () => {
    const { store } = make();
    store.enterUnlocked(null);
    const fail = store.session.failer();
    store.wipe('screen_locked');
    expect(fail('locked')).toBe('locked');
    expect(store.session.lockReason).toBe('screen_locked');
    store.enterUnlocked(null);
    fail('locked');
    fail('storage');
    expect(store.session.phase).toBe('unlocked');
    expect(store.session.notice).toBeNull();
    // Made in the session now open, it still locks the page.
    store.session.failer()('locked');
    expect(store.session.phase).toBe('locked');
    expect(store.session.lockReason).toBeNull();
  });

  it('a write that outlives its session does not select, reload or clear the next session\'s saving mark', async () => {
    const { t, store, answer } = start('create_item');
    t.reply('list_items', MAIN);
    const pending = store.items.createItem({ kind: 'login' });
    store.wipe('timeout');
    store.enterUnlocked(null);
    store.session.saving = true;
    const before = t.sent().length;
    answer.resolve({ id: 'm1' });
    expect(await pending).toBeNull();
    expect(t.sent().slice(before)).toEqual([]);
    expect(store.items.selectedId).toBeNull();
    expect(store.session.saving).toBe(true);
  });

  it('entering the unlocked phase starts from an empty item list', () => {
    const { store } = make();
    store.wipe('timeout');
    // What a late answer may have put there before the page had sessions.
    Object.assign(store.items, { items: MAIN, heldTags: ['x'], searchResults: MAIN, selectedId: 'm1' });
    store.health.healthAlerts = [finding('f', 'critical')];
    store.enterUnlocked({ item_count: 0, created_at: 0, modified_at: 0 });
    expect([store.items.items, store.items.heldTags, store.items.searchResults, store.items.selectedId, store.health.healthAlerts]).toEqual([[], [], null, null, []]);
    store.items.items = MAIN;
    store.routeFromStatus({ vault_exists: true, unlocked: true, biometric_enrolled: false });
    expect(store.items.items).toEqual([]);
  });
});

describe('routing', () => {
  it.each([
    [{ vault_exists: false, unlocked: false, biometric_enrolled: false }, 'onboarding', []],
    [{ vault_exists: true, unlocked: false, biometric_enrolled: false }, 'locked', []],
    // After a reload into an open session the stored look and the named vaults are read at once.
    [{ vault_exists: true, unlocked: true, biometric_enrolled: false }, 'unlocked', ['get_settings', 'list_named_vaults']],
  ])('%o routes to %s', async (status, phase, calls) => {
    const t = new FakeTransport().reply('get_settings', {
      auto_lock_timeout_secs: 600,
      clipboard_clear_secs: 45,
      biometric_enabled: false,
      phosphor: 'ivory',
      typeface: 'nonsense',
      text_size: 'small',
    });
    const { store } = make(t);
    store.routeFromStatus(status);
    await settle();
    expect(store.session.phase).toBe(phase);
    expect(t.sent()).toEqual(calls);
    if (phase === 'unlocked') {
      expect([store.settings.phosphor, store.settings.typeface, store.settings.textSize, store.settings.autoLockSecs]).toEqual(['ivory', 'jetbrains', 'small', 600]);
    }
  });
});

describe('searches', () => {
  it('keeps the answer of the newest search when answers arrive out of order', async () => {
    const resolvers: Record<string, (v: ItemSummary[]) => void> = {};
    const t = new FakeTransport().reply('search_items', (args: Record<string, unknown>) => new Promise((r) => (resolvers[args.query as string] = r)));
    const { store } = make(t);
    store.items.query = 'first';
    const first = store.items.search();
    store.items.query = 'second';
    const second = store.items.search();
    resolvers.second([item('s', 'login')]);
    await second;
    resolvers.first([item('f', 'login')]);
    await first;
    expect(store.items.searchResults?.map((i) => i.id)).toEqual(['s']);
  });

  it('a blank query clears the results without a call', async () => {
    const { t, store } = make();
    store.items.searchResults = [item('a', 'login')];
    store.items.query = '   ';
    await store.items.search();
    expect(store.items.searchResults).toBeNull();
    expect(t.sent()).toEqual([]);
  });
});

describe('layout saves', () => {
  it('debounces changes into one save of the snapshot 250 ms after the last', async () => {
    const { t, clock, store } = make();
    store.layout.toggleIndex();
    clock.advance(200);
    store.layout.expandKindGroups();
    clock.advance(200);
    expect(t.sent()).toEqual([]);
    clock.advance(50);
    await settle();
    expect(t.calls).toEqual([
      {
        cmd: 'set_layout_prefs',
        args: {
          layout: {
            index_width: null,
            matrix_width: 280,
            index_collapsed: true,
            index_pinned: false,
            types_height: null,
            tags_height: null,
            utils_height: null,
            expanded_groups: ['credentials', 'infrastructure', 'data'],
          },
        },
      },
    ]);
  });

  it('sends a hand-set width rounded, and a failed save again at the next flush', async () => {
    const t = new FakeTransport().reject('set_layout_prefs', 'storage');
    const { store } = make(t);
    store.layout.indexPinned = true;
    store.layout.indexWidth = 301.6;
    store.layout.scheduleChromeSave();
    await store.layout.flushChromeSave();
    expect(store.layout.chromeDirty).toBe(true);
    expect(store.session.notice?.text).toBe('Could not write the vault. Nothing was changed on disk.');
    t.reply('set_layout_prefs', null);
    await store.layout.flushChromeSave();
    expect(store.layout.chromeDirty).toBe(false);
    const saves = t.calls.filter((c) => c.cmd === 'set_layout_prefs');
    expect(saves).toHaveLength(2);
    expect((saves[1].args.layout as { index_width: number }).index_width).toBe(302);
    // Nothing changed since: a further flush sends nothing.
    await store.layout.flushChromeSave();
    expect(t.calls.filter((c) => c.cmd === 'set_layout_prefs')).toHaveLength(2);
  });

  it('applies stored prefs, defaulting an absent width and dropping unknown groups', () => {
    const { store } = make();
    store.layout.applyChrome({ index_width: null, matrix_width: 400, index_collapsed: true, index_pinned: false, tags_height: 90, expanded_groups: ['data', 'bogus'] });
    expect([store.layout.indexWidth, store.layout.matrixWidth, store.layout.indexCollapsed, store.layout.tagsHeight, store.layout.typesHeight]).toEqual([268, 400, true, 90, null]);
    expect([...store.layout.expandedKindGroups]).toEqual(['data']);
  });
});

describe('update checks', () => {
  it.each([
    ['manual, nothing new', 'manual', null, null, { tone: 'success', text: 'ZORV is up to date (v1.0.1).' }, null],
    ['weekly, nothing new', 'weekly', null, null, null, null],
    ['an offer', 'weekly', { version: '1.1.0' }, null, null, 'update_available'],
    ['weekly, offline', 'weekly', undefined, 'update_offline', null, null],
    ['manual, offline', 'manual', undefined, 'update_offline', { tone: 'failure', text: 'Unable to check. Working offline.' }, null],
    ['a bad signature', 'manual', undefined, 'update_signature_invalid', null, 'update_signature_invalid'],
  ] as const)('%s', async (_, reason, offer, failure, notice, modal) => {
    const t = new FakeTransport();
    if (failure) t.reject('check_update', failure);
    else t.reply('check_update', offer);
    const { store } = make(t);
    await store.updates.checkForUpdates(reason);
    expect(store.session.notice).toEqual(notice);
    expect(store.nav.modal).toBe(modal);
    expect(store.updates.updateCheckBusy).toBe(false);
    if (offer) expect(store.updates.updateInfo).toEqual(offer);
  });

  it('starts no second check while one runs or a download is under way', async () => {
    let finish!: (v: null) => void;
    const t = new FakeTransport().reply('check_update', () => new Promise((r) => (finish = r)));
    const { store } = make(t);
    const running = store.updates.checkForUpdates('manual');
    await settle();
    await store.updates.checkForUpdates('manual');
    finish(null);
    await running;
    store.updates.applyUpdateProgress({ chunk_length: 10, content_length: null });
    await store.updates.checkForUpdates('manual');
    expect(t.sent()).toEqual(['update_feed', 'check_update']);
  });

  it.each([
    ['manual', { tone: 'success', text: 'This build of ZORV has no update feed. It is updated the way it was installed.' }],
    ['weekly', null],
  ] as const)('without a feed, a %s request checks nothing and reports no failure', async (reason, notice) => {
    const t = new FakeTransport().reply('update_feed', { configured: false }).reject('check_update', 'update_failed');
    const { store } = make(t);
    await store.updates.checkForUpdates(reason);
    await store.updates.checkForUpdates(reason);
    expect(store.session.notice).toEqual(notice);
    expect(store.nav.modal).toBe(null);
    expect(store.updates.updateCheckBusy).toBe(false);
    // The program is asked once; its answer holds for the page's life.
    expect(t.sent()).toEqual(['update_feed']);
  });

  it('checks as before when the program cannot say whether it has a feed', async () => {
    const t = new FakeTransport().reject('update_feed', 'storage').reply('check_update', null);
    const { store } = make(t);
    await store.updates.checkForUpdates('manual');
    expect(store.session.notice).toEqual({ tone: 'success', text: 'ZORV is up to date (v1.0.1).' });
    expect(store.updates.updateFeed).toBe(null);
  });

  it('adds up download progress and keeps a known total', () => {
    const { store } = make();
    store.updates.applyUpdateProgress({ chunk_length: 100, content_length: 1000 });
    store.updates.applyUpdateProgress({ chunk_length: 50, content_length: null });
    expect(store.updates.updateProgress).toEqual({ received: 150, total: 1000 });
  });

  it('release notes wait behind an update dialog and show when it closes', async () => {
    const { store } = make();
    store.nav.modal = 'update_available';
    store.updates.onWhatsNew([{ version: '1.0.1', date: '2026-09-16', sections: [] }]);
    expect(store.nav.modal).toBe('update_available');
    await store.updates.closeChromeModal();
    expect(store.nav.modal).toBe('whats_new');
  });

  it('an update dialog stays open during a download', async () => {
    const { store } = make();
    store.nav.modal = 'update_available';
    store.updates.applyUpdateProgress({ chunk_length: 1, content_length: 2 });
    await store.updates.closeChromeModal();
    expect(store.nav.modal).toBe('update_available');
  });
});

describe('health', () => {
  it('dismissals persist, survive a lock and a new store, and ignore unusable stored values', () => {
    const { store, storage } = make();
    store.health.healthAlerts = [finding('f1', 'critical'), finding('f2', 'warning'), finding('f3', 'info')];
    store.health.dismissHealth('f1');
    expect(JSON.parse(storage!.getItem(DISMISSED_KEY)!)).toEqual(['f1']);
    store.wipe(null);
    expect([...store.health.dismissedIds]).toEqual(['f1']);
    const again = new PageStore({ api: createCommandApi(new FakeTransport()), clock: new ManualClock(), storage });
    expect([...again.health.dismissedIds]).toEqual(['f1']);

    for (const raw of ['{"a":1}', 'not json', '', '[1, "ok", null]']) {
      storage!.setItem(DISMISSED_KEY, raw);
      const s = new PageStore({ api: createCommandApi(new FakeTransport()), clock: new ManualClock(), storage });
      expect([...s.health.dismissedIds]).toEqual(raw.startsWith('[') ? ['ok'] : []);
    }
  });

  it('works without storage', () => {
    const { store } = make(new FakeTransport(), null);
    store.health.healthAlerts = [finding('f1', 'critical')];
    store.health.dismissAllHealth();
    expect(store.health.activeHealth).toEqual([]);
  });

  it('counts only critical and warning findings in the badge, show-fair or not', () => {
    const { store } = make();
    store.health.healthAlerts = [finding('f1', 'critical'), finding('f2', 'info'), finding('f3', 'warning'), finding('f4', 'info')];
    store.health.showFair = true;
    expect(store.health.healthBadge).toBe(2);
    expect(store.health.activeHealth).toHaveLength(4);
    store.health.showFair = false;
    expect(store.health.activeHealth.map((f) => f.id)).toEqual(['f1', 'f3']);
    store.health.dismissHealth('f3');
    expect(store.health.healthBadge).toBe(1);
  });

  it('a failed background read keeps the alerts and shows nothing; "locked" still wipes', async () => {
    const t = new FakeTransport().reject('check_vault_health', 'storage').reject('check_item_health', 'not_found');
    const { store } = make(t);
    store.enterUnlocked(null);
    await settle();
    store.session.notice = null;
    store.health.healthAlerts = [finding('f1', 'critical')];
    await store.health.loadHealth();
    await store.health.refreshItemHealth('i1');
    expect(store.health.healthAlerts).toHaveLength(1);
    expect(store.session.notice).toBeNull();
    t.reject('check_vault_health', 'locked');
    await store.health.loadHealth();
    expect(store.session.phase).toBe('locked');
    expect(store.health.healthAlerts).toEqual([]);
  });

  it('replaces one item\'s findings after a refresh', async () => {
    const t = new FakeTransport().reply('check_item_health', [finding('n1', 'warning', 'i1')]);
    const { store } = make(t);
    store.health.healthAlerts = [finding('f1', 'critical', 'i1'), finding('f2', 'critical', 'i2')];
    await store.health.refreshItemHealth('i1');
    expect(store.health.healthAlerts.map((f) => f.id)).toEqual(['f2', 'n1']);
  });
});

describe('writes', () => {
  it('persist reloads, selects the saved item and refreshes its health; saving clears on failure too', async () => {
    const t = new FakeTransport()
      .reply('create_item', { id: 'new' })
      .reply('list_items', [item('new', 'login')])
      .reply('list_catalog_tags', [])
      .reply('check_item_health', []);
    const { store } = make(t);
    store.enterUnlocked(null);
    await settle();
    t.calls.length = 0;
    expect(await store.items.createItem({})).toEqual({ id: 'new' });
    expect(t.sent()).toEqual(['create_item', 'list_items', 'check_item_health']);
    expect(store.items.selectedId).toBe('new');
    expect(store.session.saving).toBe(false);

    t.reject('update_item', 'not_found');
    t.calls.length = 0;
    expect(await store.items.updateItem('new', {})).toBeNull();
    expect(store.session.saving).toBe(false);
    expect(store.session.notice?.text).toBe('That item changed. Refreshing.');
    // A stale item reloads the list (with its health).
    expect(t.sent()).toEqual(['update_item', 'list_items', 'list_catalog_tags', 'check_vault_health']);
  });

  it('a theme change shows at once and stays when the write fails', async () => {
    const t = new FakeTransport().reject('set_phosphor', 'storage');
    const { store } = make(t);
    const done = store.settings.setPhosphor('amber');
    expect(store.settings.phosphor).toBe('amber');
    expect(store.session.saving).toBe(true);
    expect(await done).toBe(false);
    expect(store.settings.phosphor).toBe('amber');
    expect(store.session.saving).toBe(false);
    expect(store.session.notice?.tone).toBe('failure');
  });

  it.each([
    ['same name', 'a', 'a', undefined, 'ok', []],
    ['renamed', 'a', 'b', undefined, 'ok', ['rename_named_vault', 'list_named_vaults']],
    ['name refused', 'a', 'b', 'kind_mismatch', 'kind_mismatch', ['rename_named_vault']],
    ['write failed', 'a', 'b', 'storage', 'failed', ['rename_named_vault']],
  ] as const)('renaming a named vault: %s', async (_, from, to, failure, result, sent) => {
    const t = new FakeTransport().reply('list_named_vaults', []);
    if (failure) t.reject('rename_named_vault', failure);
    const { store } = make(t);
    expect(await store.items.renameNamedVault(from, to)).toBe(result);
    expect(t.sent()).toEqual(sent);
    expect(store.session.notice?.text ?? null).toBe(
      result === 'ok' && sent.length ? 'Vault renamed.' : failure === 'storage' ? 'Could not write the vault. Nothing was changed on disk.' : null,
    );
    expect(store.session.saving).toBe(false);
  });

  it('keeps the summary in step with the items of the active vault', async () => {
    const t = new FakeTransport()
      .reply('list_items', [item('a', 'login', [], 50, 60), item('b', 'note', [], 0, 90), item('c', 'note', [], 30, 0)])
      .reply('list_catalog_tags', ['held']);
    const { store } = make(t);
    store.items.summary = { item_count: 0, created_at: 0, modified_at: 0, read_only: false };
    await store.items.loadItems({ health: false });
    expect(store.items.summary).toMatchObject({ item_count: 3, created_at: 30, modified_at: 90, read_only: false });
  });

  // Far more items than a call takes arguments (65,536 in the window's script engine, about 125,000 here).
  it('loads a vault of 250,000 items', async () => {
    const many = Array.from({ length: 250_000 }, (_, i) => item(`i${i}`, 'note', [], 1_000 + i, 2_000 + i));
    const t = new FakeTransport().reply('list_items', many).reply('list_catalog_tags', []);
    const { store } = make(t);
    store.items.summary = { item_count: 0, created_at: 0, modified_at: 0, read_only: false };
    await store.items.loadItems({ health: false });
    expect(store.session.notice).toBeNull();
    expect(store.items.items).toHaveLength(250_000);
    expect(store.items.summary).toMatchObject({ item_count: 250_000, created_at: 1_000, modified_at: 251_999 });
  });
});

describe('derived members', () => {
  it('filters by tag before kind, and by kind group', () => {
    const { store } = make();
    store.items.items = [item('l', 'login', ['Work']), item('s', 'ssh_key'), item('d', 'database', ['café']), item('n', 'note')];
    store.items.heldTags = ['zeta', 'work'];
    expect(store.items.tags).toEqual(['café', 'Work', 'zeta']);
    expect(store.items.kindCounts.keys).toBe(1);
    expect(store.items.kindCounts.login).toBe(1);
    store.items.kindFilter = 'infrastructure';
    expect(store.items.visibleItems.map((i) => i.id)).toEqual(['d']);
    store.items.kindFilter = 'keys';
    expect(store.items.visibleItems.map((i) => i.id)).toEqual(['s']);
    store.items.tagFilter = 'work';
    expect(store.items.visibleItems.map((i) => i.id)).toEqual(['l']);
    store.items.tagFilter = 'cafe';
    expect(store.items.visibleItems).toEqual([]);
  });

  it('composes the kind the filter suggests', () => {
    const { store } = make();
    store.session.phase = 'unlocked';
    for (const [filter, kind] of [['all', 'login'], ['infrastructure', 'env'], ['data', 'note'], ['keys', 'ssh_key'], ['wifi', 'wifi']]) {
      store.items.kindFilter = filter;
      store.nav.openComposer();
      expect(store.nav.creating).toBe(kind);
    }
  });
});

describe('grant-request count', () => {
  it('is zero while locked and when the read fails, without a notice', async () => {
    const t = new FakeTransport().reply('list_grant_requests', [{}, {}]);
    const { store } = make(t);
    await store.agent.refreshPendingRequests();
    expect(t.sent()).toEqual([]);
    store.session.phase = 'unlocked';
    await store.agent.refreshPendingRequests();
    expect(store.agent.pendingRequestCount).toBe(2);
    t.reject('list_grant_requests', 'Command list_grant_requests not found');
    await store.agent.refreshPendingRequests();
    expect(store.agent.pendingRequestCount).toBe(0);
    expect(store.session.notice).toBeNull();
  });
});

describe('inspection hook', () => {
  // The browser tests search the hook's report for secrets the page should no longer hold: a member a
  // slice keeps but the report leaves out would escape that search.
  it('reports every stored member of every slice, and every listed member exists', () => {
    const { store } = make();
    const listed = new Set(STORE_MEMBERS.map(([key, slice, member]) => `${slice}.${member ?? key}`));
    const slices = Object.entries(store).filter(([, value]) => value instanceof Slice);
    expect(slices.length).toBeGreaterThan(0);
    for (const [name, slice] of slices) {
      for (const member of Object.keys(slice).filter((m) => m !== 'root')) expect(listed, `${name}.${member}`).toContain(`${name}.${member}`);
    }
    for (const [key, slice, member] of STORE_MEMBERS) expect((member ?? key) in store[slice], `${slice}.${member ?? key}`).toBe(true);
    expect(Object.keys(store.snapshot())).toEqual(STORE_MEMBERS.map(([key]) => key));
  });
});
