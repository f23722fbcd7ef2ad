import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { shortcutRows } from '../../src/dialogs/lists';
import { pageHolding, retagReport, tagToAdd, tally, type RetagOutcome } from '../../src/settings/catalog';
import { carriers, retagAll, type RetagDeps } from '../../src/settings/retag';
import { draftWithTag } from '../../src/settings/tag-draft';
import { OptimisticToggle, SettingsSession } from '../../src/settings/session.svelte';
import { validVaultName, vaultNameCandidate } from '../../src/settings/vault-name';
import { FakeTransport, ManualClock, settle } from './support';

describe('vault names', () => {
  it.each([
    ['Work-Space', 'work-space', true],
    ['  team2  ', 'team2', true],
    ['my vault', 'my vault', false],
    ['-lead', '-lead', false],
    ['ÉQUIPE', 'Équipe', false],
    ['a'.repeat(64), 'a'.repeat(64), true],
    ['a'.repeat(65), 'a'.repeat(65), false],
    ['', '', false],
  ])('"%s" is sent as "%s" (valid: %s)', (typed, candidate, valid) => {
    expect(vaultNameCandidate(typed)).toBe(candidate);
    expect(validVaultName(vaultNameCandidate(typed))).toBe(valid);
  });
});

describe('the tag catalogue', () => {
  const tags = ['alpha', 'beta', 'Work', 'zeta'];

  it('adds nothing blank or already carried in any letter case, accents counting', () => {
    expect(tagToAdd('  ', tags)).toBeNull();
    expect(tagToAdd('WORK', tags)).toBeNull();
    expect(tagToAdd(' wörk ', tags)).toBe('wörk');
    expect(tagToAdd(' gamma ', tags)).toBe('gamma');
  });

  it('turns to the page that holds the new tag', () => {
    const many = Array.from({ length: 25 }, (_, i) => `t${String(i).padStart(2, '0')}`);
    expect(pageHolding(many, 't00')).toBe(1);
    expect(pageHolding(many, 't09')).toBe(1);
    expect(pageHolding(many, 't10')).toBe(2);
    expect(pageHolding(many, 'T24')).toBe(3);
  });

  it.each([
    [['ok', 'ok', 'ok'], 'job', 'Renamed Work → job.'],
    [['ok', 'ok', 'ok'], null, 'Removed Work from 3 items.'],
    [['ok'], null, 'Removed Work from 1 item.'],
    [[], null, 'Removed Work from 0 items.'],
    [['ok', 'key_material'], 'job', '1 item updated. 1 could not be retagged (key material is view-only).'],
    [['key_material', 'key_material'], null, '0 items updated. 2 could not be retagged (key material is view-only).'],
    [['ok', 'ok', 'key_material', 'failed'], 'job', '2 items updated. 2 could not be retagged.'],
    [['failed'], 'job', '0 items updated. 1 could not be retagged.'],
  ] as [RetagOutcome[], string | null, string][])('%j renaming to %s reports "%s"', (outcomes, to, text) => {
    expect(retagReport('Work', to, tally(outcomes))).toBe(text);
  });
});

describe('retagging items one after another', () => {
  const summary = (id: string, tags: string[]) => ({ id, kind: 'login', title: id, tags, created_at: 1, modified_at: 1 });
  const detail = (id: string, fields: { kind: 'text' | 'secret' | 'blob'; name: string }[]) => ({
    meta: { ...summary(id, ['Work']), expires_at: 0 },
    fields,
  });

  it('counts each failure by its cause and never stops at one', async () => {
    const details: Record<string, unknown> = {
      a: detail('a', [{ kind: 'text', name: 'username' }]),
      b: detail('b', [{ kind: 'blob', name: 'private_key' }]),
      c: null,
      d: detail('d', [{ kind: 'secret', name: 'password' }]),
      e: detail('e', [{ kind: 'text', name: 'number' }]),
    };
    const updated: string[] = [];
    const deps: RetagDeps = {
      loadDetail: async (id) => details[id] ?? null,
      updateItem: async (id) => {
        updated.push(id);
        return id === 'd' ? null : { id };
      },
      draftWithTag: (d, from, to) => (d.meta.id === 'e' ? null : { tags: [to], from }),
      now: () => 0,
    };
    const items = ['a', 'b', 'c', 'd', 'e'].map((id) => summary(id, ['work']));
    const ids = carriers([...items, summary('f', ['other'])], 'Work');
    expect(ids).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(await retagAll(deps, ids, 'Work', 'job')).toEqual(['ok', 'key_material', 'failed', 'failed', 'failed']);
    expect(updated).toEqual(['a', 'd']);
  });

  it('rebuilds a draft with the tag renamed, stored secrets and a passed card expiry kept, and refuses what an edit refuses', () => {
    const now = Date.UTC(2026, 11, 14);
    const meta = { id: 'a', kind: 'login', title: 'Mail', tags: ['Work', 'mail, old'], created_at: 1, modified_at: 1, expires_at: 0 };
    const login = {
      meta,
      fields: [
        { kind: 'text' as const, name: 'username', value: 'ann' },
        { kind: 'secret' as const, name: 'password' },
      ],
    };
    expect(draftWithTag(login, 'work', 'job', now)).toEqual({
      kind: 'login',
      title: 'Mail',
      tags: ['job', 'mail, old'],
      fields: [
        { name: 'username', kind: 'text', value: 'ann' },
        { name: 'password', kind: 'secret', keep: true },
      ],
      expires_at: 0,
    });
    expect((draftWithTag(login, 'WORK', null, now) as { tags: string[] }).tags).toEqual(['mail, old']);
    // A card whose stored expiry has passed is retagged with that expiry kept, as an edit keeps it.
    const card = (year: string) => ({
      meta: { ...meta, kind: 'credit_card', title: 'Visa' },
      fields: [
        { kind: 'secret' as const, name: 'card_number' },
        { kind: 'text' as const, name: 'expiry_month', value: '1' },
        { kind: 'text' as const, name: 'expiry_year', value: year },
        { kind: 'secret' as const, name: 'cvc' },
      ],
    });
    expect(draftWithTag(card('2031'), 'Work', 'job', now)).not.toBeNull();
    expect(draftWithTag(card('2020'), 'Work', 'job', now)).toMatchObject({
      tags: ['job', 'mail, old'],
      fields: [
        { name: 'card_number', kind: 'secret', keep: true },
        { name: 'expiry_month', kind: 'text', value: '1' },
        { name: 'expiry_year', kind: 'text', value: '2020' },
        { name: 'cvc', kind: 'secret', keep: true },
      ],
    });
    // Key material cannot pass through the editor: such an item is refused, as an edit refuses it.
    const key = { meta: { ...meta, kind: 'ssh_key', title: 'Key' }, fields: [{ kind: 'blob' as const, name: 'private_key' }] };
    expect(draftWithTag(key, 'Work', 'job', now)).toBeNull();
  });
});

function session(t: FakeTransport) {
  const failures: unknown[] = [];
  const clock = new ManualClock();
  const s = new SettingsSession({ api: createCommandApi(t), clock, failFrom: (e) => failures.push(e) });
  return { s, failures, clock };
}

describe('the weekly update check', () => {
  it('writes the new flag over the stamp and version read just before', async () => {
    const t = new FakeTransport()
      .reply('get_updater_prefs', { auto_check_weekly: false, last_checked_unix: 1_765_000_000, last_seen_version: '1.0.0' })
      .reply('set_updater_prefs', null);
    const { s } = session(t);
    s.weekly = false;
    const pressed = s.toggleWeekly();
    expect(s.weekly).toBe(true);
    await pressed;
    const set = t.calls.find((c) => c.cmd === 'set_updater_prefs');
    expect(set?.args).toEqual({
      prefs: { auto_check_weekly: true, last_checked_unix: 1_765_000_000, last_seen_version: '1.0.0' },
    });
    expect(s.lastChecked).toBe(1_765_000_000);
    expect(s.weekly).toBe(true);
  });

  it.each(['get_updater_prefs', 'set_updater_prefs'])('shows the old state again when %s fails', async (cmd) => {
    const t = new FakeTransport()
      .reply('get_updater_prefs', { auto_check_weekly: true, last_checked_unix: null, last_seen_version: null })
      .reply('set_updater_prefs', null)
      .reject(cmd, 'storage');
    const { s, failures } = session(t);
    await s.toggleWeekly();
    expect(s.weekly).toBe(true);
    expect(failures).toEqual(['storage']);
  });

  it('ticks once a second while shown and stops with the surface', async () => {
    const t = new FakeTransport().reply('vault_status', { vault_exists: true, unlocked: true, biometric_enrolled: true });
    const { s, clock } = session(t);
    const stop = s.start();
    await settle();
    expect(s.biometricEnrolled).toBe(true);
    expect(s.version).toBe('1.0.1');
    clock.advance(3000);
    expect(s.now).toBe(clock.now());
    stop();
    expect(clock.pending()).toBe(0);
  });
});

describe('optimistic toggles', () => {
  it('shows a press at once and returns to the old state when the write fails', async () => {
    const failures: unknown[] = [];
    let fail = false;
    const writes: boolean[] = [];
    const toggle = new OptimisticToggle(
      async () => true,
      async (on) => {
        writes.push(on);
        if (fail) throw 'storage';
      },
      true,
      (e) => failures.push(e),
    );
    await toggle.press();
    expect(writes).toEqual([]);
    await toggle.load();
    const pressed = toggle.press();
    expect(toggle.on).toBe(false);
    await pressed;
    expect(toggle.on).toBe(false);
    fail = true;
    const again = toggle.press();
    expect(toggle.on).toBe(true);
    await again;
    expect(toggle.on).toBe(false);
    expect(writes).toEqual([false, true]);
    expect(failures).toEqual(['storage']);
  });

  it('takes the stated state when the first read fails', async () => {
    const failures: unknown[] = [];
    const toggle = new OptimisticToggle(async () => Promise.reject('storage'), async () => null, true, (e) => failures.push(e));
    await toggle.load();
    expect(toggle.on).toBe(true);
    expect(failures).toEqual(['storage']);
  });
});

describe('the shortcut list', () => {
  it('shows the menu keys of a Mac', () => {
    const rows = shortcutRows({ modifier: 'command', file_manager: 'Finder' });
    expect(rows.map((r) => r.keys)).toEqual(['⌘N', '⌘,', '⌘F', '⌘L', '⌘E', '⌘⌫', '⌘⇧R', '⌘⌥G', '⌘⌥S', '⌘⇧H', '⌘⌥R', '⌘⌃F']);
    expect(rows[10].action).toBe('Reveal Vault in Finder');
  });

  it('spells the keys out with Ctrl, Alt and Shift elsewhere', () => {
    const rows = shortcutRows({ modifier: 'ctrl', file_manager: 'Files' });
    expect(Object.fromEntries(rows.map((r) => [r.action, r.keys]))).toEqual({
      'New Item': 'Ctrl+N',
      Settings: 'Ctrl+,',
      'Search Vault': 'Ctrl+F',
      'Lock Vault': 'Ctrl+L',
      'Edit Item': 'Ctrl+E',
      'Delete Item': '',
      'Reveal Secret': 'Ctrl+Shift+R',
      'Key Generator': 'Ctrl+Alt+G',
      'Show Sidebar': 'Ctrl+Alt+S',
      'Health Center': 'Ctrl+Shift+H',
      'Reveal Vault in Files': 'Ctrl+Alt+R',
      'Full Screen': 'F11',
    });
  });
});
