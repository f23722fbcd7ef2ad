import { describe, expect, it } from 'vitest';
import type { ItemKind } from '../../src/api/types';
import {
  applyBackupCodes,
  buildDraft,
  classifyPaste,
  draftProblemText,
  editorStateFromDetail,
  inferApiKeyShape,
  isApiKeyFieldShown,
  newEditorState,
  newRow,
  normalizeBranch,
  offerGeneratedValue,
  parseTagText,
  placeGeneratedValue,
  switchApiKeyShape,
  switchKind,
  takeGeneratedValue,
  wipeEditorSecrets,
  type ItemDetail,
  type ItemEditorState,
} from '../../src/items';

// 2026-06-15: "this year" for the card expiry rule.
const NOW = Date.UTC(2026, 5, 15);

function stateOf(kind: ItemKind, values: Record<string, string>, title = 'T'): ItemEditorState {
  const s = newEditorState(kind);
  s.title = title;
  for (const [name, value] of Object.entries(values)) {
    let row = s.fields.find((f) => f.name === name);
    if (!row) {
      row = newRow(name === 'totp' ? 'secret' : 'text', name);
      s.fields.push(row);
    }
    if (row.kind === 'secret') row.secret = value;
    else row.text = value;
  }
  return s;
}

const problemsOf = (s: ItemEditorState) => {
  const r = buildDraft(s, NOW);
  return r.ok ? [] : r.problems.map(draftProblemText);
};

const draftOf = (s: ItemEditorState) => {
  const r = buildDraft(s, NOW);
  if (!r.ok) throw new Error(r.problems.map(draftProblemText).join(' | '));
  return r.draft;
};

const detail = (kind: string, fields: ItemDetail['fields'], extra: Partial<ItemDetail['meta']> = {}): ItemDetail => ({
  meta: { id: 'a'.repeat(32), kind, title: 'Stored', tags: ['x', 'y'], created_at: 1, modified_at: 2, expires_at: 0, ...extra },
  fields,
});

describe('draft problems', () => {
  const VALID_CARD = '4111 1111 1111 1111';
  it.each<[string, ItemEditorState, string[]]>([
    ['a login without a title or password', stateOf('login', {}, '  '), [
      'Give this item a title.',
      '"password" is set to be replaced but the new value is empty.',
    ]],
    ['an API key with neither half', stateOf('api_key', {}), [
      'Add a token, or a public API key plus a private secret key.',
    ]],
    ['a database without host or port', stateOf('database', { port: 'x5432' }), [
      'Host is required.',
      'Port must be a number from 1 to 65535.',
    ]],
    ['a database on port 65536', stateOf('database', { host: 'h', port: '65536' }), [
      'Port must be a number from 1 to 65535.',
    ]],
    ['a Wi-Fi network with security but no password', stateOf('wifi', { ssid: 'n' }), [
      'A password is required unless the network has no security.',
    ]],
    ['a card failing Luhn, CVC and a past year', stateOf('credit_card', {
      card_number: '4111 1111 1111 1112', cvc: '12', expiry_month: '12', expiry_year: '2025',
    }), [
      'Card number must be 13–19 digits and pass a Luhn check.',
      'CVC must be 3 or 4 digits.',
      'Expiry must be a month 1–12 and a year that has not passed.',
    ]],
    ['a card with month 13', stateOf('credit_card', { card_number: VALID_CARD, cvc: '123', expiry_month: '13', expiry_year: '2030' }), [
      'Expiry must be a month 1–12 and a year that has not passed.',
    ]],
    ['a login whose password is only mask dots', stateOf('login', { password: '••••••••••••' }), [
      '"password" holds only the dots that stand for a hidden value. Show the stored value, or type a new one.',
    ]],
    ['an authenticator with 1 and 8 in the secret and bad parameters', stateOf('authenticator', {
      secret: 'JBSWY3DP18', digits: '7', period: '45', algorithm: 'sha1',
    }), [
      'Secret must be valid Base32 (A–Z, 2–7).',
      'Digits must be 6 or 8.',
      'Period must be 30 or 60 seconds.',
      'Algorithm must be SHA1, SHA256, or SHA512.',
    ]],
  ])('%s', (_, state, expected) => {
    expect(problemsOf(state)).toEqual(expected);
  });

  it('names the field in duplicate, branch, empty-name and key-material problems', () => {
    const s = newEditorState('note');
    s.title = 'n';
    const dup = newRow('text', 'body');
    const unnamed = newRow('text', '  ');
    const blob = { ...newRow('blob', 'keyfile'), existing: true, replace: false };
    const branched = newRow('text', 'x');
    branched.branch = 'feature/x';
    s.fields.push(dup, unnamed, blob, branched);
    expect(problemsOf(s)).toEqual([
      'Two fields are both called "body". Names have to be unique.',
      'Every field needs a name.',
      '"keyfile" holds key material, which this version cannot edit without replacing it. Editing is disabled for this item.',
      '"x" has an environment name that is not [a-z0-9][a-z0-9-]*.',
    ]);
  });

  it('accepts what the rules allow and sends the values as typed', () => {
    expect(draftOf(stateOf('database', { host: 'db', port: '5432abc' })).fields).toContainEqual({
      name: 'password',
      kind: 'secret',
      value: '',
    });
    const wifi = draftOf(stateOf('wifi', { ssid: 'open', security: 'NONE' }));
    expect(wifi.fields.map((f) => f.name)).toEqual(['ssid', 'security', 'hidden']);
    // Lower case, spaces between groups, padding: still Base32.
    expect(problemsOf(stateOf('authenticator', { secret: 'jbsw y3dp\tehpk 3pxp==' }))).toEqual([]);
    const login = draftOf(stateOf('login', { username: ' ann ', password: ' p w ' }, '  Mail  '));
    expect(login.title).toBe('Mail');
    expect(login.fields).toEqual([
      { name: 'username', kind: 'text', value: ' ann ' },
      { name: 'password', kind: 'secret', value: ' p w ' },
      { name: 'url', kind: 'text', value: '' },
    ]);
  });

  it('takes a stored card\'s past expiry as it is and checks a changed one', () => {
    const stored = editorStateFromDetail(
      detail('credit_card', [
        { kind: 'text', name: 'cardholder_name', value: 'Ann' },
        { kind: 'secret', name: 'card_number' },
        { kind: 'text', name: 'expiry_month', value: '5' },
        { kind: 'text', name: 'expiry_year', value: '2019' },
        { kind: 'secret', name: 'cvc' },
        { kind: 'text', name: 'card_last4', value: '1111' },
      ]),
    );
    stored.title = 'Renamed';
    expect(problemsOf(stored)).toEqual([]);
    const month = stored.fields.find((f) => f.name === 'expiry_month')!;
    const year = stored.fields.find((f) => f.name === 'expiry_year')!;
    const expired = ['Expiry must be a month 1–12 and a year that has not passed.'];
    year.text = '2018';
    expect(problemsOf(stored)).toEqual(expired);
    year.text = '2019';
    month.text = '6';
    expect(problemsOf(stored)).toEqual(expired);
    month.text = '13';
    expect(problemsOf(stored)).toEqual(expired);
    month.text = '5';
    year.text = '2027';
    expect(problemsOf(stored)).toEqual([]);
    // The same dates typed into a new card are refused.
    expect(problemsOf(stateOf('credit_card', { card_number: VALID_CARD, cvc: '123', expiry_month: '5', expiry_year: '2019' }))).toEqual(
      expired,
    );
  });

  it('adds or replaces card_last4 from a new card number given in groups', () => {
    const s = stateOf('credit_card', { card_number: '4111 1111 1111 1111', cvc: '123', expiry_month: '1', expiry_year: '2026' });
    expect(draftOf(s).fields.at(-1)).toEqual({ name: 'card_last4', kind: 'text', value: '1111' });
    const stored = editorStateFromDetail(
      detail('credit_card', [
        { kind: 'secret', name: 'card_number' },
        { kind: 'text', name: 'card_last4', value: '9999' },
        { kind: 'text', name: 'expiry_month', value: '4' },
        { kind: 'text', name: 'expiry_year', value: '2030' },
      ]),
    );
    expect(draftOf(stored).fields[1]).toEqual({ name: 'card_last4', kind: 'text', value: '9999' });
    stored.fields[0].replace = true;
    stored.fields[0].secret = '5555555555554444';
    expect(draftOf(stored).fields[1]).toEqual({ name: 'card_last4', kind: 'text', value: '4444' });
  });

  it('leaves out blank optional API-key text and the unused half of a new key', () => {
    const s = stateOf('api_key', { token: 'sk-1', environment: '  ' });
    expect(draftOf(s).fields).toEqual([
      { name: 'token', kind: 'secret', value: 'sk-1' },
    ]);
  });

  it.each([
    ['2024-02-31', Date.UTC(2024, 2, 2) / 1000],
    ['2025-02-31', Date.UTC(2025, 2, 3) / 1000],
    [' 2030-01-01 ', Date.UTC(2030, 0, 1) / 1000],
    ['2030-13-01', 0],
    ['2030-1-01', 0],
    ['', 0],
  ])('expiry %j is %i', (text, secs) => {
    const s = stateOf('note', {});
    s.expiresAt = text;
    expect(draftOf(s).expires_at).toBe(secs);
  });
});

describe('keeping stored secrets', () => {
  const loaded = () =>
    editorStateFromDetail(
      detail(
        'env',
        [
          { kind: 'text', name: 'notes', value: 'shared' },
          { kind: 'secret', name: 'API_KEY' },
          { kind: 'secret', name: 'API_KEY', branch: 'prod' },
        ],
        { expires_at: Date.UTC(2030, 4, 6, 12) / 1000 },
      ),
    );

  it('loads rows untouched, the tags joined and the expiry as a UTC day', () => {
    const s = loaded();
    expect(s.tags).toBe('x, y');
    expect(s.expiresAt).toBe('2030-05-06');
    expect(s.fields.map((f) => [f.name, f.branch, f.existing, f.replace, f.secret])).toEqual([
      ['notes', '', true, false, ''],
      ['API_KEY', '', true, false, ''],
      ['API_KEY', 'prod', true, false, ''],
    ]);
    expect(new Set(s.fields.map((f) => f.key)).size).toBe(3);
  });

  it('sends keep for untouched secrets, keep_from on rename and keep_from_branch on a move', () => {
    const s = loaded();
    s.fields[1].name = 'TOKEN';
    s.fields[1].branch = 'stage';
    s.fields[2].branch = ' PROD ';
    expect(draftOf(s).fields).toEqual([
      { name: 'notes', kind: 'text', value: 'shared' },
      { name: 'TOKEN', kind: 'secret', keep: true, keep_from: 'API_KEY', keep_from_branch: 'default', branch: 'stage' },
      { name: 'API_KEY', kind: 'secret', keep: true, branch: 'prod' },
    ]);
    s.fields[1].branch = 'default';
    s.fields[2].branch = 'qa';
    const [, moved, away] = draftOf(s).fields;
    expect(moved).toEqual({ name: 'TOKEN', kind: 'secret', keep: true, keep_from: 'API_KEY' });
    expect(away).toEqual({ name: 'API_KEY', kind: 'secret', keep: true, keep_from_branch: 'prod', branch: 'qa' });
  });

  it('replacing a loaded secret with nothing is a problem outside env items', () => {
    const s = editorStateFromDetail(detail('login', [{ kind: 'secret', name: 'password' }]));
    s.fields[0].replace = true;
    expect(problemsOf(s)).toEqual(['"password" is set to be replaced but the new value is empty.']);
  });

  it('never puts a stored or wiped value into the draft', () => {
    const s = editorStateFromDetail(detail('login', [{ kind: 'secret', name: 'password' }]));
    s.fields[0].secret = 'typed but not replacing';
    expect(JSON.stringify(draftOf(s))).not.toContain('typed');
    s.fields[0].replace = true;
    wipeEditorSecrets(s);
    expect(s.fields[0].secret).toBe('');
  });
});

describe('switching kinds and API-key shapes', () => {
  it('carries typed login rows to a note and back into their places', () => {
    const s = stateOf('login', { username: 'ann', password: 'pw', url: '' });
    switchKind(s, 'note');
    expect(s.fields.map((f) => f.name)).toEqual(['body', 'username', 'password']);
    switchKind(s, 'login');
    expect(s.fields.map((f) => [f.name, f.text || f.secret])).toEqual([
      ['username', 'ann'],
      ['password', 'pw'],
      ['url', ''],
    ]);
  });

  it('keeps a typed password into a Wi-Fi network and drops untouched defaults', () => {
    const s = stateOf('login', { password: 'pw' });
    switchKind(s, 'wifi');
    expect(s.fields.map((f) => [f.name, f.text || f.secret])).toEqual([
      ['ssid', ''],
      ['password', 'pw'],
      ['security', 'wpa2'],
      ['hidden', 'false'],
    ]);
    // Changed defaults of the old template travel; unchanged ones do not.
    s.fields[2].text = 'wpa3';
    switchKind(s, 'note');
    expect(s.fields.map((f) => f.name)).toEqual(['body', 'password', 'security']);
  });

  it('carries every loaded row, even an empty one', () => {
    const s = editorStateFromDetail(detail('login', [{ kind: 'text', name: 'url', value: '' }]));
    switchKind(s, 'note');
    expect(s.fields.map((f) => f.name)).toEqual(['body', 'url']);
  });

  it('infers and switches the API-key shape', () => {
    const s = newEditorState('api_key');
    expect(s.fields.map((f) => f.name)).toEqual(['token', 'provider', 'environment']);
    switchApiKeyShape(s, 'keypair');
    expect(s.fields.map((f) => f.name)).toEqual(['provider', 'public_key', 'secret_key', 'environment']);
    expect(isApiKeyFieldShown(s, 'token')).toBe(false);
    s.fields[1].text = 'AKIA';
    expect(inferApiKeyShape(s.fields)).toBe('keypair');
    switchApiKeyShape(s, 'token');
    expect(s.fields.map((f) => f.name)).toEqual(['token', 'provider', 'environment', 'public_key']);
    expect(isApiKeyFieldShown(s, 'public_key')).toBe(true);
    expect(isApiKeyFieldShown(s, 'secret_key')).toBe(false);
    s.fields[0].secret = 'tok';
    expect(inferApiKeyShape(s.fields)).toBe('token');
    const stored = editorStateFromDetail(detail('api_key', [{ kind: 'secret', name: 'secret_key' }]));
    expect(stored.apiKeyShape).toBe('keypair');
  });
});

describe('tags, branch names and the generator hand-off', () => {
  it('parses tags once each, first spelling first, accents apart', () => {
    expect(parseTagText('a, A ,b,, é, e ,')).toEqual(['a', 'b', 'é', 'e']);
  });

  // The same names the program's own branch tests use, with the same answers.
  it.each([
    ['', ''],
    ['   ', ''],
    [' Default ', ''],
    ['\tDEFAULT\u00a0', ''],
    ['Staging', 'staging'],
    ['prod-2', 'prod-2'],
    ['2024-q1', '2024-q1'],
    ['\u2003QA\u2028', 'qa'],
    ['a-', 'a-'],
    ['feature/x', null],
    ['a@b', null],
    ['my_branch', null],
    ['-x', null],
    ['é', null],
    ['a b', null],
    ['v1.2', null],
    ['defaults/x', null],
    ['x\u00a0y', null],
    ['\u212aey', null],
  ])('normalizeBranch(%j) = %j', (input, expected) => {
    expect(normalizeBranch(input)).toBe(expected);
  });

  it('hands one value to the first password-like row, once', () => {
    offerGeneratedValue('first');
    offerGeneratedValue('second');
    const s = newEditorState('credit_card');
    const value = takeGeneratedValue();
    expect(value).toBe('second');
    expect(takeGeneratedValue()).toBeNull();
    expect(placeGeneratedValue(s, value!)).toBe(true);
    expect(s.fields.find((f) => f.name === 'card_number')?.secret).toBe('second');
    expect(placeGeneratedValue(newEditorState('note'), 'x')).toBe(false);
  });
});

describe('pasted backup codes', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `abcd-ef${String(i).padStart(2, '0')}`.replace(/\d/g, (d) => 'ghijklmnop'[+d]));

  it.each<[string, string, string]>([
    ['ten hyphenated codes', ten.join('\n'), 'codes'],
    ['hex codes with a heading comment', '# my codes\n0a1b2c3d\n9f8e7d6c5b\n', 'codes'],
    ['two assignments', 'A=1\nB=2', 'env'],
    ['one code', 'abcd-efgh', 'none'],
    ['mostly prose', 'hello there\nabcd-efgh\nijkl-mnop\nsome text\nmore text', 'none'],
    ['half codes', 'abcd-efgh\nijkl-mnop\nsome text\nmore text', 'codes'],
  ])('%s', (_, text, kind) => {
    expect(classifyPaste(text).kind).toBe(kind);
  });

  it('replaces every row with "used" and numbered codes and titles an untitled item', () => {
    const s = stateOf('login', { password: 'old' }, '');
    const paste = classifyPaste(ten.join('\r\n'));
    if (paste.kind !== 'codes') throw new Error('not codes');
    applyBackupCodes(s, paste.codes);
    expect(s.kind).toBe('two_factor_codes');
    expect(s.title).toBe('Imported backup codes (10)');
    expect(s.fields.map((f) => f.name)).toEqual(['used', '01', '02', '03', '04', '05', '06', '07', '08', '09', '10']);
    expect(s.fields[10].secret).toBe(ten[9]);
    const titled = stateOf('two_factor_codes', {}, 'Mine');
    applyBackupCodes(titled, ['aaaa-bbbb', 'cccc-dddd']);
    expect(titled.title).toBe('Mine');
  });
});
