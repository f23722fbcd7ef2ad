import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { ERROR_MESSAGES } from '../../src/api/errors';
import type { GrantEvent, GrantRequest } from '../../src/api/types';
import { AutoApprovalsState, GrantLogState, GrantRequestsState, ListLoad } from '../../src/agent/pages.svelte';
import {
  AGENT_PAGES,
  FOLD_LEAD,
  foldLabel,
  grantLogPage,
  heldTtl,
  railText,
  remainingText,
  requestItemText,
  shortId,
  TTL_CHOICES,
  ttlText,
} from '../../src/agent/rules';
import { PageStore } from '../../src/store/store.svelte';
import { FakeTransport, ManualClock, settle } from './support';

function unlockedStore(t = new FakeTransport()) {
  const store = new PageStore({ api: createCommandApi(t), clock: new ManualClock(), storage: null });
  store.enterUnlocked({ item_count: 1, created_at: 1, modified_at: 2 });
  // Unlocking sends reads of its own; the tests look only at what the pages send.
  t.calls.length = 0;
  return { t, store };
}

const request = (id: string, unmatched = false): GrantRequest => ({
  request_id: id,
  service: 'github',
  alias: `a-${id}`,
  title: unmatched ? '' : 'Work token',
  field: unmatched ? '' : 'token',
  item_id: unmatched ? '' : '0123456789abcdef',
  unmatched,
});

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('fixed rules', () => {
  it('names the rail entries by two-digit position', () => {
    expect(AGENT_PAGES.map((p, i) => railText(i, p.label))).toEqual(['01 Requests', '02 Auto-approvals', '03 Grant log']);
  });

  it('offers the four TTLs as seconds', () => {
    expect(TTL_CHOICES.map(ttlText)).toEqual(['300s', '900s', '1800s', '3600s']);
  });

  it.each([
    [undefined, 900],
    [null, 900],
    [Number.NaN, 900],
    [3600, 3600],
    [7200, 3600],
    [0, 1],
    [-5, 1],
    [300, 300],
  ])('sends the TTL %s as %i', (choice, sent) => {
    expect(heldTtl(choice)).toBe(sent);
  });

  it.each([
    ['0123456789', '01234567…'],
    ['01234567', '01234567'],
    ['abc', 'abc'],
    ['', ''],
    ['ééééééééé', 'éééééééé…'],
  ])('shortens %j to %j', (text, short) => {
    expect(shortId(text)).toBe(short);
  });

  it.each([
    [3 * 3600 + 5 * 60, '3h 5m'],
    [3 * 3600 + 5 * 60 + 59, '3h 5m'],
    [86_399, '23h 59m'],
    [3600, '1h 0m'],
    [59, '0m'],
    [61, '1m'],
    [0, 'expired'],
    [-3, 'expired'],
  ])('reads %i seconds left as %s', (secs, text) => {
    expect(remainingText(secs)).toBe(text);
  });

  it('cuts 250 events into three pages, newest first', () => {
    const events = Array.from({ length: 250 }, (_, i) => i);
    const first = grantLogPage(events, 1);
    expect([first.pages, first.items.length, first.items[0], first.items[99]]).toEqual([3, 100, 249, 150]);
    const last = grantLogPage(events, 3);
    expect([last.items.length, last.items[0], last.items[49]]).toEqual([50, 49, 0]);
    expect(grantLogPage(events, 9).page).toBe(3);
    expect(grantLogPage([], 1)).toEqual({ items: [], page: 1, pages: 1 });
    expect(grantLogPage(Array.from({ length: 100 }, (_, i) => i), 1).pages).toBe(1);
  });

  it('marks the fold closed or open', () => {
    expect(foldLabel(false)).toBe(`${FOLD_LEAD}▸`);
    expect(foldLabel(true)).toBe(`${FOLD_LEAD}▾`);
  });

  it('writes a matched request item with a short id', () => {
    expect(requestItemText(request('r1'))).toBe('Work token · token · 01234567…');
  });
});

describe('list loading', () => {
  it('drops an older answer and ends loading only for the current one', async () => {
    const answers = [deferred<number[]>(), deferred<number[]>()];
    let n = 0;
    const list = new ListLoad<number>(() => answers[n++].promise, () => {});
    const first = list.load();
    const second = list.load();
    answers[1].resolve([2]);
    await second;
    expect([list.rows, list.loading]).toEqual([[2], false]);
    answers[0].resolve([1]);
    await first;
    expect(list.rows).toEqual([2]);
  });

  it('keeps loading while a newer read runs after an older one ends', async () => {
    const answers = [deferred<number[]>(), deferred<number[]>()];
    let n = 0;
    const list = new ListLoad<number>(() => answers[n++].promise, () => {});
    const first = list.load();
    void list.load();
    answers[0].resolve([1]);
    await first;
    expect([list.rows, list.loading]).toEqual([[], true]);
  });

  it('empties the list on failure and reports it once; a stale failure is dropped', async () => {
    const failures: unknown[] = [];
    let answer: Promise<number[]> = Promise.resolve([1, 2]);
    const list = new ListLoad<number>(() => answer, (e) => failures.push(e));
    await list.load();
    answer = Promise.reject('storage');
    await list.load();
    expect([list.rows, failures]).toEqual([[], ['storage']]);

    const late = deferred<number[]>();
    answer = late.promise;
    const pending = list.load();
    list.leave();
    expect(list.loading).toBe(false);
    late.reject('locked');
    await pending;
    expect(failures).toEqual(['storage']);
  });
});

describe('grant requests', () => {
  it('counts the rows, gives new requests 900 and keeps a chosen TTL across loads', async () => {
    const { t, store } = unlockedStore();
    let rows = [request('r1'), request('r2', true)];
    t.reply('list_grant_requests', () => rows);
    const state = new GrantRequestsState(store);
    await state.list.load();
    expect(store.agent.pendingRequestCount).toBe(2);
    expect(state.ttl).toEqual({ r1: 900, r2: 900 });
    state.ttl.r1 = 3600;
    rows = [request('r1'), request('r3')];
    await state.list.load();
    expect(state.ttl).toMatchObject({ r1: 3600, r3: 900 });

    t.reject('list_grant_requests', 'storage');
    await state.list.load();
    expect([store.agent.pendingRequestCount, state.list.rows]).toEqual([0, []]);
    expect(store.session.notice?.text).toBe(ERROR_MESSAGES.storage);
  });

  it.each([
    ['approve', 3600, 'approve_grant_request', { requestId: 'r1', ttlSecs: 3600 }],
    ['approve', undefined, 'approve_grant_request', { requestId: 'r1', ttlSecs: 900 }],
    ['always', 1800, 'confirm_always_approve', { requestId: 'r1', ttlSecs: 1800 }],
    ['deny', 3600, 'deny_grant_request', { requestId: 'r1' }],
  ] as const)('%s with TTL %s sends %s and reloads', async (decision, ttl, cmd, args) => {
    const { t, store } = unlockedStore();
    t.reply('list_grant_requests', [request('r1')]);
    const state = new GrantRequestsState(store);
    await state.list.load();
    if (ttl === undefined) delete state.ttl.r1;
    else state.ttl.r1 = ttl;
    t.calls.length = 0;
    await state.decide(request('r1'), decision);
    expect(t.calls).toEqual([
      { cmd, args },
      { cmd: 'list_grant_requests', args: {} },
    ]);
  });

  it('runs one decision at a time and disarms the decided row', async () => {
    const { t, store } = unlockedStore();
    const approving = deferred<unknown>();
    t.reply('list_grant_requests', [request('r1'), request('r2')]);
    t.reply('approve_grant_request', () => approving.promise);
    const state = new GrantRequestsState(store);
    await state.list.load();
    state.arm('r1');
    const first = state.decide(request('r1'), 'approve');
    expect(state.deciding).toBe('r1');
    await state.decide(request('r2'), 'deny');
    state.arm('r2');
    expect(state.armed).toBe('r1');
    approving.resolve({});
    await first;
    expect(t.sent().filter((c) => c !== 'list_grant_requests')).toEqual(['approve_grant_request']);
    expect([state.armed, state.deciding]).toEqual([null, null]);
  });

  it('sends a failed decision to the notice and still reloads; a locked answer locks without reloading', async () => {
    const { t, store } = unlockedStore();
    t.reply('list_grant_requests', [request('r1')]);
    t.reject('deny_grant_request', 'not_found');
    const state = new GrantRequestsState(store);
    await state.list.load();
    t.calls.length = 0;
    await state.decide(request('r1'), 'deny');
    expect(store.session.notice?.text).toBe(ERROR_MESSAGES.not_found);
    expect(t.sent()).toEqual(['deny_grant_request', 'list_grant_requests']);

    t.reject('approve_grant_request', 'locked');
    t.calls.length = 0;
    await state.decide(request('r1'), 'approve');
    expect(store.session.unlocked).toBe(false);
    expect(t.sent()).toEqual(['approve_grant_request']);
  });
});

describe('auto-approvals', () => {
  it('revokes one rule at a time by service and alias, then reloads', async () => {
    const { t, store } = unlockedStore();
    const revoking = deferred<unknown>();
    const rule = { service: 'github', alias: 'ci', title: 'T', item_id: 'i', field: 'f', remaining_secs: 10, use_count: 0 };
    t.reply('list_always_approve', [rule]);
    t.reply('revoke_always_approve', () => revoking.promise);
    const state = new AutoApprovalsState(store);
    const first = state.revoke(rule);
    expect(state.revoking).toBe('github:ci');
    await state.revoke({ ...rule, alias: 'other' });
    revoking.resolve(null);
    await first;
    expect(t.calls).toEqual([
      { cmd: 'revoke_always_approve', args: { service: 'github', alias: 'ci' } },
      { cmd: 'list_always_approve', args: {} },
    ]);
    expect(state.revoking).toBeNull();
  });
});

describe('grant log', () => {
  const event = (ts: number, handle = `handle-${ts}-0123456789`): GrantEvent => ({
    ts,
    op: 'mint',
    item_id: 'i',
    title: 't',
    field: 'f',
    handle,
    expires_at: 0,
    run_id: '',
    reason: '',
    alias: '',
  });

  it('starts each load at page 1 and forgets the shown handles', async () => {
    const { t, store } = unlockedStore();
    t.reply('grant_log', Array.from({ length: 250 }, (_, i) => event(i + 1)));
    const state = new GrantLogState(store);
    await state.list.load();
    expect([state.current.pages, state.current.items[0].ts]).toEqual([3, 250]);
    state.page = 2;
    state.toggleHandle(4);
    expect([state.isShown(4), state.isShown(3)]).toEqual([true, false]);
    state.page = 1;
    expect(state.isShown(4)).toBe(false);
    state.page = 2;
    await state.list.load();
    expect([state.current.page, state.current.items[0].ts]).toEqual([1, 250]);
    state.page = 2;
    expect(state.isShown(4)).toBe(false);
  });

  it('exports one at a time with the handles choice', async () => {
    const { t, store } = unlockedStore();
    const exporting = deferred<boolean>();
    t.reply('export_grant_log', () => exporting.promise);
    const state = new GrantLogState(store);
    const first = state.export('csv');
    await state.export('json');
    exporting.resolve(true);
    await first;
    state.includeHandles = true;
    t.reply('export_grant_log', true);
    await state.export('json');
    expect(t.calls.map((c) => c.args)).toEqual([
      { format: 'csv', includeHandles: false },
      { format: 'json', includeHandles: true },
    ]);
    t.reject('export_grant_log', 'storage');
    await state.export('csv');
    await settle();
    expect([state.exporting, store.session.notice?.text]).toEqual([false, ERROR_MESSAGES.storage]);
  });
});
