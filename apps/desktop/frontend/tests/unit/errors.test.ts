import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { ERROR_CODES, ERROR_MESSAGES, errorText, foldRejection, normalizeError, unlockFailureText } from '../../src/api/errors';
import { PageStore } from '../../src/store/store.svelte';
import { FakeTransport, ManualClock } from './support';

describe('folding a rejection into a code and a report', () => {
  const longMessage = 'm'.repeat(200);
  const tenKeys = Object.fromEntries('abcdefghij'.split('').map((k) => [k, 1]));
  class Named extends Error {
    constructor() {
      super(longMessage);
      this.name = 'TypeError';
    }
  }

  it.each([
    ['a known code', 'not_found', 'not_found', 'not_found'],
    ['a shell text', 'invalid args `id` for command `get_item`: bad', 'storage', 'folded:invalid args `id` for command `get_item`: bad'],
    ['a long text, cut at 120', 'x'.repeat(300), 'storage', `folded:${'x'.repeat(120)}`],
    ['an error object', new TypeError(longMessage), 'storage', `folded:Error:TypeError:${'m'.repeat(80)}`],
    ['an error subclass with its own name', new Named(), 'storage', `folded:Error:TypeError:${'m'.repeat(80)}`],
    ['an object of ten keys', tenKeys, 'storage', 'folded:object keys=a,b,c,d,e,f,g,h msg='],
    ['an object with a message', { code: 7, message: 'y'.repeat(100) }, 'storage', `folded:object keys=code,message msg=${'y'.repeat(80)}`],
    ['an object whose message is not text', { message: 42 }, 'storage', 'folded:object keys=message msg='],
    ['nothing', undefined, 'storage', 'folded:undefined'],
    ['a number', 3, 'storage', 'folded:number'],
    ['a boolean', false, 'storage', 'folded:boolean'],
    ['null', null, 'storage', 'folded:null'],
    ['a code in other case', 'LOCKED', 'storage', 'folded:LOCKED'],
    ['a code with its reason', { code: 'storage', reason: 'vault_in_use' }, 'storage', 'storage:vault_in_use'],
    ['an unknown code with a reason', { code: 'vault_in_use', reason: 'x' }, 'storage', 'folded:object keys=code,reason msg='],
  ])('%s', (_, value, code, kind) => {
    expect(normalizeError(value)).toBe(code);
    expect(foldRejection(value)).toBe(kind);
  });

  it('has a message or an explicit none for every code, none only for the two without a notice', () => {
    expect(ERROR_CODES).toHaveLength(18);
    const silent = ERROR_CODES.filter((c) => ERROR_MESSAGES[c] === null);
    expect(silent).toEqual(['locked', 'update_signature_invalid']);
    for (const stale of ['not_found', 'no_such_field', 'kind_mismatch'] as const) {
      expect(ERROR_MESSAGES[stale]).toBe('That item changed. Refreshing.');
    }
  });
});

describe('the notice of a vault whose file has no room for a change', () => {
  // Only a session opened with the master password or the recovery cards moves a vault into a larger
  // file; a session opened with the second password or the biometric key cannot, nor can any session
  // of a vault made before files grew. The notice is the only thing any of them sees, so it must be
  // true for all of them and tell none of them how the vault was opened or that another way in exists.
  const text = ERROR_MESSAGES.rebucket_required ?? '';

  it('says what makes room in every session and names no other way in', () => {
    expect(text).toMatch(/delete items/i);
    expect(text).not.toMatch(/password|unlock|\block\b|main|master|second|recovery|biometric|grow|new vault/i);
  });

  it.each(ERROR_CODES.map((c) => [c]))('the notice of %s names no second or main password', (code) => {
    expect(ERROR_MESSAGES[code] ?? '').not.toMatch(/(main|master|second|other|another|real|duress|decoy) password/i);
  });

  it('is the same text in every session, whatever the vault holds', async () => {
    const shown = new Set<string | undefined>();
    const sessions = [
      { item_count: 0, created_at: 0, modified_at: 0 },
      { item_count: 250_000, created_at: 1, modified_at: 2, schema_version: 1 },
      { item_count: 3, created_at: 1, modified_at: 2, read_only: false },
    ];
    for (const summary of sessions) {
      const t = new FakeTransport()
        .reject('create_item', 'rebucket_required')
        .reject('update_item', 'rebucket_required')
        .reply('get_settings', { biometric_enabled: summary.item_count === 3 });
      const store = new PageStore({ api: createCommandApi(t), clock: new ManualClock(), storage: null });
      store.enterUnlocked(summary);
      expect(await store.items.createItem({ kind: 'login' })).toBeNull();
      shown.add(store.session.notice?.text);
      expect(await store.items.updateItem('a'.repeat(32), { kind: 'login' })).toBeNull();
      shown.add(store.session.notice?.text);
    }
    expect([...shown]).toEqual([text]);
  });
});

describe('why opening the vault failed, and the notice of a failure', () => {
  const IN_USE = 'This vault is in use by another Zorv. Lock it there, then try again.';
  const UNSAFE =
    'Other users can change the folder this vault is in, so Zorv will not use it there. Move the vault to a folder only you can write to.';
  const STORAGE = 'Could not write the vault. Nothing was changed on disk.';
  // The two causes come as "storage" with the cause as its reason; the codes of their own that they
  // once were are no codes of the table, and fold into "storage" like any unknown text.
  it.each([
    ['a wrong password or missing file', 'unlock_failed', 'Unable to unlock.', 'Unable to unlock.'],
    ['a vault another Zorv holds', { code: 'storage', reason: 'vault_in_use' }, IN_USE, IN_USE],
    ['a folder other users can change', { code: 'storage', reason: 'unsafe_folder' }, UNSAFE, UNSAFE],
    ['a cause under another code', { code: 'unlock_failed', reason: 'vault_in_use' }, 'Unable to unlock.', 'Unable to unlock.'],
    ['a reason that names no cause', { code: 'storage', reason: 'constructor' }, 'Unable to unlock.', STORAGE],
    ['the old bare code of a held vault', 'vault_in_use', 'Unable to unlock.', STORAGE],
    ['the old bare code of an unsafe folder', 'unsafe_folder', 'Unable to unlock.', STORAGE],
    ['any other failure', 'storage', 'Unable to unlock.', STORAGE],
    ['something that is not a code', new Error('boom'), 'Unable to unlock.', STORAGE],
  ])('%s', (_, error, unlockText, notice) => {
    expect(unlockFailureText(error)).toBe(unlockText);
    expect(errorText(error)).toBe(notice);
  });
});
