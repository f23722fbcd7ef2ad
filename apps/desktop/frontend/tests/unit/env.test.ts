import { describe, expect, it } from 'vitest';
import { meterWidth } from '../../src/format/numbers';
import {
  alphabet,
  applyToEnvironments,
  buildDraft,
  canGenerate,
  clampBatch,
  clampLength,
  createEnvironment,
  defaultGeneratorSettings,
  deleteEnvironment,
  editorStateFromDetail,
  entropyBits,
  entropyFill,
  entropyText,
  environments,
  envRows,
  fillEnvironment,
  formatEnvText,
  groupCount,
  isEnvDirty,
  looksLikeEnv,
  newEditorState,
  nextEnvironmentName,
  parseEnvText,
  rawEnvText,
  rawModeBlockedReason,
  RawEnvSession,
  draftProblemText,
  leftOutOfEnvText,
  removeVariable,
  addVariable,
  renameEnvironment,
  replaceEnvironmentVariables,
  type ItemDetail,
  type ItemEditorState,
} from '../../src/items';

const PEM = '-----BEGIN KEY-----\nMIIB\\x"q$`\n-----END KEY-----';

describe('.env text', () => {
  it.each<[string, string, [string, string][], string]>([
    ['export prefix, spaces around =, a quoted value', 'export API_KEY = "a b"', [['API_KEY', 'a b']], ''],
    ['a colon and a single-quoted value', "K: 'x \"y\" $z'", [['K', 'x "y" $z']], ''],
    ['a trailing comment after a bare value', 'K=abc # note', [['K', 'abc']], ''],
    ['a hash inside a bare value', 'K=a#b', [['K', 'a#b']], ''],
    ['a quoted value followed by a comment keeps both', 'K="a b" # c', [['K', '"a b" # c']], ''],
    ['escapes of the four shell characters', 'K="\\\\ \\" \\$ \\`"', [['K', '\\ " $ `']], ''],
    ['command substitution stays text', 'K="$(id)"\nL=`id`', [['K', '$(id)'], ['L', '`id`']], ''],
    ['bad names and stray lines are dropped', '1BAD=x\nGOOD-NAME=y\nplain words\nOK=1', [['OK', '1']], ''],
    ['notes before the first assignment only', '#  first\n#\n#second \nA=1\n# later\nB=2', [['A', '1'], ['B', '2']], 'first\nsecond'],
    ['CR LF breaks', 'A=1\r\nB="two"\r\n', [['A', '1'], ['B', 'two']], ''],
    ['a quoted value across lines', `KEY="${PEM.replace(/[\\"$`]/g, '\\$&')}"\nNEXT=1`, [['KEY', PEM], ['NEXT', '1']], ''],
    ['an unclosed quote stays one line', 'A="open\nB=2', [['A', '"open'], ['B', '2']], ''],
    ['the mask line', 'SECRET="••••••••••••"', [['SECRET', '••••••••••••']], ''],
  ])('%s', (_, text, entries, notes) => {
    const parsed = parseEnvText(text);
    expect(parsed.entries.map((e) => [e.key, e.value])).toEqual(entries);
    expect(parsed.entries.every((e) => e.isSecret)).toBe(true);
    expect(parsed.notes).toBe(notes);
  });

  it('formats bare, quoted and empty values and the notes as the program does', () => {
    const text = formatEnvText(
      [
        { key: 'BARE', value: 'a-b_c.d,e+f@g%h' },
        { key: 'SPACE', value: 'a b' },
        { key: 'EMPTY', value: '' },
        { key: 'SHELL', value: '$(id) `id` "q" \\' },
        { key: 'COLON', value: 'a:b/c=d' },
        { key: 'bad-name', value: 'x' },
        { key: 'UNI', value: 'é' },
      ],
      '  one \n\n two\u00a0',
    );
    expect(text).toBe(
      '# one\n# two\n\nBARE=a-b_c.d,e+f@g%h\nSPACE="a b"\nEMPTY=""\nSHELL="\\$(id) \\`id\\` \\"q\\" \\\\"\nCOLON="a:b/c=d"\nUNI="é"\n',
    );
    expect(formatEnvText([], ' \n ')).toBe('');
  });

  it('reads back every value it writes, multi-line ones included', () => {
    const entries = [
      { key: 'A', value: PEM },
      { key: 'B', value: ' lead and trail ' },
      { key: 'C', value: "it's #1" },
      { key: 'D', value: '' },
    ];
    const parsed = parseEnvText(formatEnvText(entries, 'project notes'));
    expect(parsed.entries.map((e) => ({ key: e.key, value: e.value }))).toEqual(entries);
    expect(parsed.notes).toBe('project notes');
  });

  it.each([
    ['A=1\nB=2', true],
    ['A=1\n', true],
    ['A=1', false],
    ['just text\nmore', false],
  ])('looksLikeEnv(%j) = %s', (text, expected) => {
    expect(looksLikeEnv(text)).toBe(expected);
  });
});

const stored = (): ItemEditorState =>
  editorStateFromDetail({
    meta: { id: 'b'.repeat(32), kind: 'env', title: 'App', tags: [], created_at: 1, modified_at: 1, expires_at: 0 },
    fields: [
      { kind: 'text', name: 'notes', value: 'n' },
      { kind: 'secret', name: 'DB_URL' },
      { kind: 'secret', name: 'TOKEN' },
      { kind: 'secret', name: 'DB_URL', branch: 'prod' },
      { kind: 'secret', name: 'OLD', branch: 'prod' },
    ],
  } satisfies ItemDetail);

const rowsOf = (s: ItemEditorState, env: string) => envRows(s, env).map((r) => [r.name, r.secret]);

describe('environments', () => {
  it('lists default first, then environments by first appearance, then the current one', () => {
    const s = stored();
    expect(environments(s)).toEqual(['', 'prod']);
    s.currentBranch = 'b2';
    expect(environments(s)).toEqual(['', 'prod', 'b2']);
    expect(nextEnvironmentName(s)).toBe('b3');
  });

  it('creates an environment seeded from the default one and fills it', () => {
    const s = stored();
    expect(createEnvironment(s, 'B2')).toBe(true);
    expect(s.currentBranch).toBe('b2');
    expect(rowsOf(s, 'b2')).toEqual([['DB_URL', ''], ['TOKEN', '']]);
    expect(isEnvDirty(s)).toBe(false);
    fillEnvironment(s, 'b2', new Map([['DB_URL', 'postgres://x']]));
    expect(rowsOf(s, 'b2')).toEqual([['DB_URL', 'postgres://x'], ['TOKEN', '']]);
    expect(isEnvDirty(s)).toBe(false);
    envRows(s, 'b2')[0].secret = 'changed';
    expect(isEnvDirty(s)).toBe(true);
    expect(createEnvironment(s, 'a/b')).toBe(false);
  });

  it('renames unless the target holds other rows, and deletes', () => {
    const s = stored();
    createEnvironment(s, 'b2');
    expect(renameEnvironment(s, 'b2', 'prod')).toBe(false);
    expect(s.currentBranch).toBe('b2');
    expect(renameEnvironment(s, 'b2', 'Stage')).toBe(true);
    expect(s.currentBranch).toBe('stage');
    expect(environments(s)).toEqual(['', 'prod', 'stage']);
    deleteEnvironment(s, 'stage');
    expect(s.currentBranch).toBe('');
    expect(environments(s)).toEqual(['', 'prod']);
    expect(s.fields[0].name).toBe('notes');
  });

  it('a moved kept secret is sent with the environment it was stored in', () => {
    const s = stored();
    s.currentBranch = 'prod';
    renameEnvironment(s, 'prod', 'live');
    const r = buildDraft(s);
    expect(r.ok && r.draft.fields.filter((f) => 'branch' in f)).toEqual([
      { name: 'DB_URL', kind: 'secret', keep: true, keep_from_branch: 'prod', branch: 'live' },
      { name: 'OLD', kind: 'secret', keep: true, keep_from_branch: 'prod', branch: 'live' },
    ]);
  });

  it('applies renames, removals, changes and new variables to the chosen environments only', () => {
    const s = stored();
    createEnvironment(s, 'b2');
    s.currentBranch = '';
    const [dbUrl, token] = envRows(s, '');
    dbUrl.replace = true;
    dbUrl.secret = 'new-url';
    token.name = 'API_TOKEN';
    removeVariable(s, envRows(s, '')[1].key);
    const added = addVariable(s);
    added.name = 'FRESH';
    added.secret = 'f';
    expect(isEnvDirty(s)).toBe(true);
    applyToEnvironments(s, ['prod']);
    expect(rowsOf(s, 'prod')).toEqual([['DB_URL', ''], ['OLD', ''], ['FRESH', 'f']]);
    // A kept row in a target takes no value; a replaced or new one does.
    envRows(s, 'prod')[0].replace = true;
    applyToEnvironments(s, ['prod']);
    expect(rowsOf(s, 'prod')[0]).toEqual(['DB_URL', 'new-url']);
    // "b2" was not chosen and keeps its seeded rows.
    expect(rowsOf(s, 'b2')).toEqual([['DB_URL', ''], ['TOKEN', '']]);
    applyToEnvironments(s, []);
  });

  it('renames across environments by stored name', () => {
    const s = stored();
    createEnvironment(s, 'b2');
    s.currentBranch = '';
    envRows(s, '')[0].name = 'DATABASE_URL';
    applyToEnvironments(s, ['prod', 'b2']);
    expect(envRows(s, 'prod').map((r) => r.name)).toEqual(['DATABASE_URL', 'OLD']);
    expect(envRows(s, 'b2').map((r) => r.name)).toEqual(['DATABASE_URL', 'TOKEN']);
  });

  it('replaces one environment from parsed text and keeps the notes unless new ones come', () => {
    const s = stored();
    replaceEnvironmentVariables(s, parseEnvText('X=1\nnotes=ignored\n  =blank').entries, '', 'prod');
    expect(s.fields[0]).toMatchObject({ name: 'notes', text: 'n' });
    expect(rowsOf(s, 'prod')).toEqual([['X', '1']]);
    expect(rowsOf(s, '')).toEqual([['DB_URL', ''], ['TOKEN', '']]);
    replaceEnvironmentVariables(s, [], 'fresh notes', '');
    expect(s.fields[0]).toMatchObject({ name: 'notes', text: 'fresh notes', existing: false });
  });
});

describe('names a .env copy leaves out', () => {
  it.each<[string, string[], string | null]>([
    ['none', ['A', '_b', 'C9'], null],
    ['blank names are no variables', ['A', '', '  '], null],
    ['one', ['A', 'my-var'], 'Left out of a .env copy: "my-var" is not a variable name a .env file can hold.'],
    ['several, once each, in order', ['1X', 'A', 'my-var', '1X', 'é'], 'Left out of a .env copy: "1X", "my-var", "é" are not variable names a .env file can hold.'],
  ])('%s', (_, names, text) => {
    expect(leftOutOfEnvText(names)).toBe(text);
  });
});

describe('raw mode', () => {
  it('round-trips kept secrets as the mask without turning them into values', () => {
    const s = stored();
    const raw = new RawEnvSession(s);
    expect(raw.text()).toBe('# n\n\nDB_URL="••••••••••••"\nTOKEN="••••••••••••"\n');
    raw.apply(raw.text() + 'NEW=v\n');
    raw.apply(raw.text());
    const r = buildDraft(s);
    expect(r.ok && r.draft.fields.filter((f) => !('branch' in f))).toEqual([
      { name: 'notes', kind: 'text', value: 'n' },
      { name: 'DB_URL', kind: 'secret', keep: true },
      { name: 'TOKEN', kind: 'secret', keep: true },
      { name: 'NEW', kind: 'secret', value: 'v' },
    ]);
    // Editing the mask line replaces the value; dropping the line removes the variable.
    raw.apply('DB_URL=typed\n');
    expect(rowsOf(s, '')).toEqual([['DB_URL', 'typed']]);
  });

  const MASK = '"••••••••••••"';
  const KEPT = { name: 'TOKEN', kind: 'secret', keep: true };
  // The texts typed into the raw view one after another, and what saving then sends for DB_URL (the
  // TOKEN line stays as it was shown throughout).
  it.each<[string, string[], object | string | null]>([
    ['a typo in the name, then mended', [`DB_UR=${MASK}`, `DB_URL=${MASK}`], { name: 'DB_URL', kind: 'secret', keep: true }],
    ['one dot deleted', ['DB_URL="•••••••••••"'], { name: 'DB_URL', kind: 'secret', keep: true }],
    ['one dot deleted, then typed again', ['DB_URL="•••••••••••"', `DB_URL=${MASK}`], { name: 'DB_URL', kind: 'secret', keep: true }],
    ['the line cut, then pasted back (an undo)', ['', `DB_URL=${MASK}`], { name: 'DB_URL', kind: 'secret', keep: true }],
    ['the value cleared, then the mask typed back', ['DB_URL=', `DB_URL=${MASK}`], { name: 'DB_URL', kind: 'secret', keep: true }],
    ['a new value', ['DB_URL=typed'], { name: 'DB_URL', kind: 'secret', value: 'typed' }],
    ['a new value with dots in it', ['DB_URL="•••  x"'], { name: 'DB_URL', kind: 'secret', value: '•••  x' }],
    ['the line removed', [''], null],
    ['a typo left in the name', [`DB_UR=${MASK}`], 'masked_value:DB_UR'],
  ])('%s', (_, texts, sent) => {
    const s = stored();
    const raw = new RawEnvSession(s);
    for (const text of texts) raw.apply(`${text}\nTOKEN=${MASK}\n`);
    const r = buildDraft(s);
    if (typeof sent === 'string') {
      expect(r.ok ? [] : r.problems.map((p) => `${p.code}:${p.name}`)).toEqual([sent]);
      return;
    }
    expect(r.ok).toBe(true);
    const fields = r.ok ? r.draft.fields.filter((f) => !('branch' in f) && f.name !== 'notes') : [];
    expect(fields).toEqual(sent === null ? [KEPT] : [sent, KEPT]);
    // No field of any draft carries the dots alone.
    expect(fields.some((f) => 'value' in f && /^•+$/.test(f.value))).toBe(false);
  });

  it('follows its environment through a rename and leaves the others alone', () => {
    const s = stored();
    s.currentBranch = 'prod';
    const raw = new RawEnvSession(s);
    expect(raw.text()).toBe('# n\n\nDB_URL=' + MASK + '\nOLD=' + MASK + '\n');
    raw.apply(`DB_UR=${MASK}\nOLD=${MASK}\n`);
    expect(renameEnvironment(s, 'prod', 'live')).toBe(true);
    raw.renamed('live');
    raw.apply(`DB_URL=${MASK}\nOLD=${MASK}\n`);
    expect(envRows(s, 'prod')).toEqual([]);
    expect(envRows(s, 'live').map((r) => [r.name, r.existing, r.replace])).toEqual([
      ['DB_URL', true, false],
      ['OLD', true, false],
    ]);
    expect(rowsOf(s, '')).toEqual([['DB_URL', ''], ['TOKEN', '']]);
  });

  it('is refused while a variable has a name a .env file cannot hold', () => {
    const s = newEditorState('env');
    expect(rawModeBlockedReason(s)).toBeNull();
    addVariable(s).name = 'my-var';
    expect(rawModeBlockedReason(s)).toBe('Raw .env is off: "my-var" is not a variable name a .env file can hold.');
  });
});

describe('generator estimate', () => {
  const settings = (change: (p: ReturnType<typeof defaultGeneratorSettings>['password']) => void) => {
    const s = defaultGeneratorSettings();
    change(s.password);
    return s;
  };

  // The meter's fill: none at all for no bits (an empty meter), full from 128 bits.
  it.each<[string, ReturnType<typeof defaultGeneratorSettings>, number, string, string, string]>([
    ['defaults', settings(() => {}), 84, '204.6', 'MAXIMUM CRITICAL GRADE', '100%'],
    // Look-alikes are a rule of their own: left on, they take 0 and 1 out of the hexadecimal set.
    ['hex only with look-alikes', settings((p) => (p.hexOnly = true)), 14, '121.8', 'HIGH', '95.2%'],
    ['hex only, 32', settings((p) => ((p.hexOnly = true), (p.excludeLookalikes = false))), 16, '128.0', 'MAXIMUM CRITICAL GRADE', '100%'],
    ['hex only, 31', settings((p) => ((p.hexOnly = true), (p.excludeLookalikes = false), (p.length = 31))), 16, '124.0', 'HIGH', '96.9%'],
    ['no class at all', settings((p) => (p.uppercase = p.lowercase = p.digits = p.symbols = false)), 0, '0.0', 'INSUFFICIENT', '0%'],
    ['one character', settings((p) => ((p.uppercase = p.lowercase = p.symbols = false), (p.exclude = '23456789'))), 0, '0.0', 'INSUFFICIENT', '0%'],
    ['length 500 is 128', settings((p) => ((p.length = 500), (p.hexOnly = true), (p.excludeLookalikes = false))), 16, '512.0', 'MAXIMUM CRITICAL GRADE', '100%'],
  ])('%s', (_, s, size, bits, grade, fill) => {
    expect(alphabet(s.password).length).toBe(size);
    expect(entropyText(entropyBits(s))).toBe(`ENTROPY: ${bits} BITS // QUALITY: ${grade}`);
    expect(meterWidth(entropyFill(entropyBits(s)))).toBe(fill);
  });

  it.each([
    [Number.NaN, '0%'],
    [-0.5, '0%'],
    [Infinity, '100%'],
    [2, '100%'],
    [0.0004, '0%'],
  ])('a meter given the share %s is filled %s', (share, fill) => {
    expect(meterWidth(share)).toBe(fill);
  });

  it('decides whether it can generate from the alphabet and the groups', () => {
    const empty = settings((p) => (p.uppercase = p.lowercase = p.digits = p.symbols = false));
    expect(canGenerate(empty.password)).toBe(false);
    const all = settings((p) => ((p.extended = true), (p.length = 8)));
    expect(groupCount(all.password)).toBe(5);
    expect(canGenerate(all.password)).toBe(true);
    all.password.exclude = '0123456789';
    expect(groupCount(all.password)).toBe(4);
    all.password.include = 'é';
    expect(alphabet(all.password)).toContain('é');
    const passphrase = defaultGeneratorSettings();
    passphrase.mode = 'passphrase';
    expect(entropyBits(passphrase)).toBe(0);
  });

  it.each([
    [500, 128],
    ['abc', 32],
    [7.6, 8],
    ['40', 40],
    [Number.NaN, 32],
  ])('length %j clamps to %i', (input, expected) => expect(clampLength(input)).toBe(expected));

  it.each([
    [0, 1],
    [21, 20],
    ['x', 1],
    [3.4, 3],
  ])('batch %j clamps to %i', (input, expected) => expect(clampBatch(input)).toBe(expected));
});
