// The environments of an env item inside one editor state: listing, creating, renaming, deleting,
// applying one environment's changes to others, and the raw .env view of one environment.

import { MASKS, isMaskText } from '../format/kinds';
import { normalizeBranch, sameBranch } from './draft';
import { formatEnvText, isEnvName, parseEnvText, type EnvEntry } from './envtext';
import { newRow, type EditorField, type ItemEditorState } from './state';

export const DEFAULT_ENV = 'default';
const NOTES = 'notes';

const isNotes = (row: EditorField): boolean => row.name.trim() === NOTES;

/** The row lies in the environment (both names valid and equal after normalisation). */
export const inEnv = (row: EditorField, env: string): boolean => sameBranch(row.branch, env);

/** The variable rows of an environment: every row there but the shared notes. */
export function envRows(state: ItemEditorState, env: string): EditorField[] {
  return state.fields.filter((f) => !isNotes(f) && inEnv(f, env));
}

export function notesRow(state: ItemEditorState): EditorField | undefined {
  return state.fields.find((f) => isNotes(f) && f.kind === 'text');
}

/** "" (the default) first, then each other valid environment in order of first appearance. */
export function environments(state: ItemEditorState): string[] {
  const out = [''];
  for (const f of state.fields) {
    const b = normalizeBranch(f.branch);
    if (b !== null && !out.includes(b)) out.push(b);
  }
  const current = normalizeBranch(state.currentBranch);
  if (current !== null && !out.includes(current)) out.push(current);
  return out;
}

export const envLabel = (env: string): string => (env === '' ? DEFAULT_ENV : env);

export const isRenamed = (row: EditorField): boolean =>
  (row.existing || row.seeded) && row.storedName !== '' && row.name.trim() !== '' && row.storedName !== row.name.trim();
export const isChanged = (row: EditorField): boolean =>
  (row.existing && row.replace) || (row.seeded && row.secret !== row.secretBaseline);
export const isNew = (row: EditorField): boolean => !row.existing && !row.seeded;

export function isEnvDirty(state: ItemEditorState): boolean {
  const env = state.currentBranch;
  const rows = envRows(state, env).filter((r) => r.name.trim() !== '');
  if (rows.some((r) => isRenamed(r) || isChanged(r) || isNew(r))) return true;
  return state.envRemoved.some((r) => r.name.trim() !== '' && sameBranch(r.branch, env));
}

export function addVariable(state: ItemEditorState): EditorField {
  const row = newRow('secret');
  row.branch = state.currentBranch;
  state.fields.push(row);
  return row;
}

export function removeVariable(state: ItemEditorState, key: string): void {
  const row = state.fields.find((f) => f.key === key);
  if (!row) return;
  const name = (row.storedName || row.name).trim();
  if (name !== '' && name !== NOTES) state.envRemoved.push({ name, branch: row.branch });
  state.fields = state.fields.filter((f) => f !== row);
}

const named = (row: EditorField, name: string): boolean => row.name.trim() === name || row.storedName === name;

export function propagateVariable(state: ItemEditorState, name: string, targets: readonly string[], from: string): void {
  const n = name.trim();
  if (n === '' || n === NOTES) return;
  const source = envRows(state, from).find((r) => r.name.trim() === n);
  const value = source && (isNew(source) || source.replace) ? source.secret : undefined;
  for (const target of targets) {
    const env = normalizeBranch(target);
    if (env === null) continue;
    const there = envRows(state, env).find((r) => r.name.trim() === n);
    if (there) {
      if (value !== undefined && (isNew(there) || there.replace)) there.secret = value;
    } else {
      const row = newRow('secret', n, 'seeded');
      row.branch = env;
      row.secret = value ?? '';
      state.fields.push(row);
    }
  }
}

export function renameAcross(state: ItemEditorState, from: string, to: string, targets: readonly string[]): void {
  const old = from.trim();
  const next = to.trim();
  if (old === '' || next === '' || old === next) return;
  for (const target of targets) {
    for (const row of envRows(state, target)) if (named(row, old)) row.name = next;
  }
}

export function applyToEnvironments(state: ItemEditorState, targets: readonly string[]): void {
  if (targets.length === 0) return;
  const env = state.currentBranch;
  const removed = state.envRemoved.filter((r) => sameBranch(r.branch, env)).map((r) => r.name);
  if (removed.length > 0) {
    state.fields = state.fields.filter(
      (f) => isNotes(f) || !targets.some((t) => inEnv(f, t)) || !removed.some((n) => named(f, n)),
    );
  }
  const names: string[] = [];
  for (const row of envRows(state, env)) {
    const name = row.name.trim();
    if (name === '') continue;
    if (isRenamed(row)) renameAcross(state, row.storedName, name, targets);
    if ((isRenamed(row) || isChanged(row) || isNew(row)) && !names.includes(name)) names.push(name);
  }
  for (const name of names) propagateVariable(state, name, targets, env);
}

export function nextEnvironmentName(state: ItemEditorState): string {
  const used = environments(state);
  for (let n = 2; ; n++) if (!used.includes(`b${n}`)) return `b${n}`;
}

export function createEnvironment(state: ItemEditorState, name: string, from = ''): boolean {
  const env = normalizeBranch(name);
  if (env === null || env === '') return false;
  for (const row of envRows(state, from)) if (row.name.trim() !== '') propagateVariable(state, row.name, [env], from);
  for (const row of envRows(state, env)) {
    row.seeded = true;
    row.storedName = row.name.trim();
    row.secretBaseline = row.secret;
  }
  state.currentBranch = env;
  return true;
}

export function fillEnvironment(state: ItemEditorState, env: string, values: ReadonlyMap<string, string>): void {
  for (const row of envRows(state, env)) {
    const value = values.get(row.name.trim());
    if (row.kind !== 'secret' || value === undefined) continue;
    row.secret = value;
    row.replace = true;
    row.secretBaseline = value;
  }
}

export function renameEnvironment(state: ItemEditorState, from: string, to: string): boolean {
  const a = normalizeBranch(from);
  const b = normalizeBranch(to);
  if (a === null || b === null || a === '' || b === '') return false;
  if (a === b) return true;
  if (state.fields.some((f) => inEnv(f, b) && !inEnv(f, a))) return false;
  for (const row of state.fields) if (!isNotes(row) && inEnv(row, a)) row.branch = b;
  for (const r of state.envRemoved) if (sameBranch(r.branch, a)) r.branch = b;
  if (sameBranch(state.currentBranch, a)) state.currentBranch = b;
  return true;
}

export function deleteEnvironment(state: ItemEditorState, env: string): void {
  const e = normalizeBranch(env);
  if (e === null || e === '') return;
  state.fields = state.fields.filter((f) => isNotes(f) || !inEnv(f, e));
  if (sameBranch(state.currentBranch, e)) state.currentBranch = '';
}

export function replaceEnvironmentVariables(
  state: ItemEditorState,
  entries: readonly EnvEntry[],
  notes: string,
  env: string = state.currentBranch,
  keptRows: ReadonlyMap<string, EditorField> = new Map(),
): void {
  const oldNotes = notesRow(state);
  const rest = state.fields.filter((f) => !isNotes(f) && !inEnv(f, env));
  const unclaimed = new Map(keptRows);
  const fields: EditorField[] = [];
  if (notes.trim() !== '') {
    const row = newRow('text', NOTES);
    row.text = notes;
    fields.push(row);
  } else if (oldNotes && oldNotes.text.trim() !== '') {
    fields.push(oldNotes);
  }
  fields.push(...rest);
  for (const e of entries) {
    const key = e.key.trim();
    if (key === '' || key === NOTES) continue;
    const kept = unclaimed.get(key);
    if (kept && isMaskText(e.value)) {
      unclaimed.delete(key);
      // Back in the environment being written, whatever it has been renamed to since the row left.
      kept.branch = env;
      fields.push(kept);
      continue;
    }
    const row = newRow(e.isSecret ? 'secret' : 'text', key);
    row.branch = env;
    if (e.isSecret) row.secret = e.value;
    else row.text = e.value;
    fields.push(row);
  }
  state.fields = fields;
}

export function environmentVariables(state: ItemEditorState, env: string): { entries: EnvEntry[]; notes: string } {
  const entries = envRows(state, env)
    .filter((r) => r.kind !== 'blob')
    .map((r) => ({ key: r.name.trim(), value: r.kind === 'secret' ? r.secret : r.text, isSecret: r.kind === 'secret' }));
  return { entries, notes: notesRow(state)?.text ?? '' };
}

// Raw editing. A kept secret the page never held is written as its name and the mask.
const isKept = (row: EditorField): boolean => row.kind === 'secret' && row.existing && !row.replace;

export function rawEnvText(state: ItemEditorState, env: string = state.currentBranch): string {
  const { entries, notes } = environmentVariables(state, env);
  const rows = envRows(state, env).filter((r) => r.kind !== 'blob');
  return formatEnvText(
    entries.map((e, i) => (isKept(rows[i]) ? { ...e, value: MASKS.secret } : e)),
    notes,
  );
}

/**
 * One stretch of raw editing of one environment, from showing its text to leaving it. The kept rows
 * it began with stay known by name until it ends: whenever a line of such a name holds nothing but
 * mask dots, the kept row comes back, however the line was changed in between (a typo in the name, a
 * dot deleted, an undo). A line that holds mask dots under another name stays a value the draft
 * refuses, so the dots are never stored as a secret.
 */
export class RawEnvSession {
  private readonly kept = new Map<string, EditorField>();

  constructor(
    private readonly state: ItemEditorState,
    private env: string = state.currentBranch,
  ) {
    for (const row of envRows(state, env)) {
      const name = row.name.trim();
      if (isKept(row) && !this.kept.has(name)) this.kept.set(name, row);
    }
  }

  text(): string {
    return rawEnvText(this.state, this.env);
  }

  apply(text: string): void {
    const parsed = parseEnvText(text);
    replaceEnvironmentVariables(this.state, parsed.entries, parsed.notes, this.env, this.kept);
  }

  /** The environment was renamed: its rows, the kept ones too, now lie under `env`. */
  renamed(env: string): void {
    this.env = env;
  }
}

/** Why raw mode cannot show this environment, or null: a name raw text cannot hold would be lost. */
export function rawModeBlockedReason(state: ItemEditorState, env: string = state.currentBranch): string | null {
  const bad = envRows(state, env).find((r) => r.kind !== 'blob' && r.name.trim() !== '' && !isEnvName(r.name.trim()));
  return bad ? `Raw .env is off: "${bad.name.trim()}" is not a variable name a .env file can hold.` : null;
}
