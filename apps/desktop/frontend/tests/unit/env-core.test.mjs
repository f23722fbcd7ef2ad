// The page's .env rendering against the program's: the same variables give the same bytes, and bash
// sourcing them gets every value back and runs nothing. Needs the built zorv-headless (ZORV_BUILD_DIR).
// Plain JavaScript: the type check has no Node types, and Vitest compiles the page's modules either way.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatEnvText, namesLeftOutOfEnv, parseEnvText } from '../../src/items';

const BUILD_DIR = process.env.ZORV_BUILD_DIR;
const dir = mkdtempSync(join(tmpdir(), 'zorv-envbytes-'));
const MARKER = join(dir, 'ran');

const VARS = [
  ['PLAIN', 'abc-1.2,3+4@5%6_'],
  ['SPACES', ' lead and trail '],
  ['EMPTY', ''],
  ['SUBST', `$(touch ${MARKER})`],
  ['BACKTICK', `\`touch ${MARKER}\``],
  ['QUOTES', `it's "quoted" \\ back\\slash`],
  ['DOLLAR', '$HOME ${PATH} $$'],
  ['HASH', 'a #b'],
  ['PEM', '-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIB\\\n-----END PRIVATE KEY-----\n'],
  ['UNICODE', 'grüße ✓\ttab'],
  ['BANG', 'a!b;c|d&e>f<g'],
];
const NOTES = ' first line \n\n  second\u00a0line ';

let proc;
let origin = '';
let token = '';

async function invoke(cmd, args = {}) {
  const res = await fetch(`${origin}/__zorv/invoke`, {
    method: 'POST',
    headers: { 'X-Zorv-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await res.text();
  if (res.status !== 200) throw new Error(`${cmd}: ${body}`);
  return body ? JSON.parse(body) : null;
}

async function clipboard() {
  const res = await fetch(`${origin}/__zorv/test/clipboard`, { headers: { 'X-Zorv-Token': token } });
  return (await res.json()).text;
}

beforeAll(async () => {
  if (!BUILD_DIR) throw new Error('ZORV_BUILD_DIR names the build directory with zorv-headless');
  const headless = join(BUILD_DIR, 'apps', 'desktop', 'zorv-headless');
  proc = spawn(headless, ['--floor-kdf', '--vault', join(dir, 'vault.zorv')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', (code) => reject(new Error(`zorv-headless ended with ${code}`)));
  });
  const m = /^ZORV_HEADLESS port=(\d+) token=([0-9a-f]{32})$/.exec(line);
  if (!m) throw new Error(`unexpected start line ${line}`);
  origin = `http://127.0.0.1:${m[1]}`;
  token = m[2];
  await invoke('create_vault', { password: 'correct horse battery staple', duressPassword: null, k: 2, n: 3 });
}, 30_000);

afterAll(async () => {
  if (proc && proc.exitCode === null) {
    proc.kill('SIGTERM');
    await new Promise((r) => proc.once('exit', r));
  }
  rmSync(dir, { recursive: true, force: true });
});

/** Each variable as bash sees it after sourcing the text. */
function sourced(text) {
  const file = join(dir, 'vars.env');
  writeFileSync(file, text);
  const script = `set -a; . "$1"; for k in ${VARS.map(([k]) => k).join(' ')}; do printf '%s\\0%s\\0' "$k" "\${!k}"; done`;
  const out = spawnSync('/bin/bash', ['--noprofile', '--norc', '-c', script, 'bash', file], { encoding: 'utf8', env: {} });
  expect(out.status).toBe(0);
  const parts = out.stdout.split('\0');
  const vars = new Map();
  for (let i = 0; i + 1 < parts.length; i += 2) vars.set(parts[i], parts[i + 1]);
  return vars;
}

describe('.env text against the program', () => {
  it.each([
    ['the default environment with notes', ''],
    ['a named environment', 'prod'],
  ])('%s: the same bytes as copy_env, and bash reads every value back without running any', async (_, branch) => {
    const fields = [
      { kind: 'text', name: 'notes', value: NOTES },
      ...VARS.map(([name, value]) => ({ kind: 'secret', name, value, ...(branch ? { branch } : {}) })),
    ];
    const item = await invoke('create_item', {
      draft: { kind: 'env', title: `vars ${branch}`, tags: [], fields },
    });
    await invoke('copy_env', { itemId: item.id, branch: branch || null });
    const mine = formatEnvText(
      VARS.map(([key, value]) => ({ key, value })),
      NOTES,
    );
    const theirs = await clipboard();
    expect(Buffer.from(mine, 'utf8').equals(Buffer.from(theirs, 'utf8'))).toBe(true);
    expect(mine).toBe(theirs);

    const vars = sourced(mine);
    for (const [name, value] of VARS) expect(vars.get(name), name).toBe(value);
    expect(existsSync(MARKER)).toBe(false);

    const back = parseEnvText(theirs);
    expect(back.entries.map((e) => [e.key, e.value])).toEqual(VARS);
    expect(back.notes).toBe('first line\nsecond\u00a0line');
  });

  it('leaves out exactly the names the page says it leaves out', async () => {
    const names = ['OK', 'my-var', '1X', 'ÜBER', 'a b', '_fine', 'x.y'];
    const fields = names.map((name, i) => ({ kind: 'secret', name, value: `v${i}`, branch: 'b2' }));
    const item = await invoke('create_item', { draft: { kind: 'env', title: 'names', tags: [], fields } });
    await invoke('copy_env', { itemId: item.id, branch: 'b2' });
    const copied = parseEnvText(await clipboard()).entries.map((e) => e.key);
    expect(namesLeftOutOfEnv(names)).toEqual(['my-var', '1X', 'ÜBER', 'a b', 'x.y']);
    expect(copied).toEqual(names.filter((n) => !namesLeftOutOfEnv(names).includes(n)));
  });
});
