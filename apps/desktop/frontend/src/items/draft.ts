// From an editor state to the draft that `create_item` and `update_item` take. A secret the user left
// alone is named by reference (keep), never sent; every problem is found before anything is sent.

import type { ItemKind } from '../api/types';
import { dayToSeconds } from '../format/dates';
import { isMaskText } from '../format/kinds';
import { digitsOnly, lastFour, luhn } from '../format/numbers';
import { asciiLower, blank, tagEquals, trimWhiteSpace } from '../format/text';
import type { EditorField, ItemEditorState } from './state';

export type ProblemCode =
  | 'title_missing'
  | 'field_name_missing'
  | 'field_name_duplicated'
  | 'branch_invalid'
  | 'replacement_empty'
  | 'masked_value'
  | 'blob_cannot_be_kept'
  | 'card_number_invalid'
  | 'cvc_invalid'
  | 'expiry_invalid'
  | 'host_missing'
  | 'port_invalid'
  | 'wifi_password_required'
  | 'api_key_secret_missing'
  | 'totp_secret_invalid'
  | 'totp_digits_invalid'
  | 'totp_period_invalid'
  | 'totp_algorithm_invalid';

export interface Problem {
  code: ProblemCode;
  name?: string;
}

export type DraftField =
  | { name: string; kind: 'text'; value: string; branch?: string }
  | { name: string; kind: 'secret'; value: string; branch?: string }
  | { name: string; kind: 'secret'; keep: true; keep_from?: string; keep_from_branch?: string; branch?: string };

export interface ItemDraft {
  kind: ItemKind;
  title: string;
  tags: string[];
  fields: DraftField[];
  expires_at: number;
}

export type DraftResult = { ok: false; problems: Problem[] } | { ok: true; draft: ItemDraft };

const PROBLEM_TEXTS: Record<ProblemCode, (name: string) => string> = {
  title_missing: () => 'Give this item a title.',
  field_name_missing: () => 'Every field needs a name.',
  field_name_duplicated: (n) => `Two fields are both called "${n}". Names have to be unique.`,
  branch_invalid: (n) => `"${n}" has an environment name that is not [a-z0-9][a-z0-9-]*.`,
  replacement_empty: (n) => `"${n}" is set to be replaced but the new value is empty.`,
  masked_value: (n) => `"${n}" holds only the dots that stand for a hidden value. Show the stored value, or type a new one.`,
  blob_cannot_be_kept: (n) =>
    `"${n}" holds key material, which this version cannot edit without replacing it. Editing is disabled for this item.`,
  card_number_invalid: () => 'Card number must be 13–19 digits and pass a Luhn check.',
  cvc_invalid: () => 'CVC must be 3 or 4 digits.',
  expiry_invalid: () => 'Expiry must be a month 1–12 and a year that has not passed.',
  host_missing: () => 'Host is required.',
  port_invalid: () => 'Port must be a number from 1 to 65535.',
  wifi_password_required: () => 'A password is required unless the network has no security.',
  api_key_secret_missing: () => 'Add a token, or a public API key plus a private secret key.',
  totp_secret_invalid: () => 'Secret must be valid Base32 (A–Z, 2–7).',
  totp_digits_invalid: () => 'Digits must be 6 or 8.',
  totp_period_invalid: () => 'Period must be 30 or 60 seconds.',
  totp_algorithm_invalid: () => 'Algorithm must be SHA1, SHA256, or SHA512.',
};

export function draftProblemText(problem: Problem): string {
  return PROBLEM_TEXTS[problem.code](problem.name ?? '');
}

/** Tags from the comma-separated text: trimmed, blanks dropped, the first spelling of equal tags kept. */
export function parseTagText(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(',')) {
    const tag = piece.trim();
    if (tag !== '' && !out.some((t) => tagEquals(t, tag))) out.push(tag);
  }
  return out;
}

const BRANCH_NAME = /^[a-z0-9][a-z0-9-]*$/;

/**
 * The environment's normal name: "" for the default one, null for a name the program refuses. Only
 * ASCII letters change case, as in the program, so no other letter folds into an accepted name.
 */
export function normalizeBranch(text: string): string | null {
  const trimmed = trimWhiteSpace(text);
  const lower = asciiLower(trimmed);
  if (trimmed === '' || lower === 'default') return '';
  if (/[/@]/.test(trimmed) || !BRANCH_NAME.test(lower)) return null;
  return lower;
}

/** Both names are valid and name the same environment. */
export function sameBranch(a: string, b: string): boolean {
  const na = normalizeBranch(a);
  return na !== null && na === normalizeBranch(b);
}

/** The whole number the text starts with, after trimming; NaN when it starts with no digit. */
export function leadingInteger(text: string | undefined): number {
  const m = /^\d+/.exec((text ?? '').trim());
  return m ? Number(m[0]) : NaN;
}

const API_KEY_OPTIONAL_TEXT = new Set(['provider', 'public_key', 'environment', 'expires']);
const BASE32 = /^[A-Za-z2-7]+$/;

interface Built {
  row: EditorField;
  name: string;
  entry: DraftField;
}

function textOf(built: readonly Built[], name: string): string | undefined {
  const b = built.find((x) => x.name === name && x.entry.kind === 'text');
  return b && 'value' in b.entry ? b.entry.value : undefined;
}

/** Whether the text entry of that name is a loaded row still holding, under its stored name, the text it was stored with. */
function keptText(built: readonly Built[], name: string): boolean {
  const b = built.find((x) => x.name === name && x.entry.kind === 'text');
  return !!b && b.row.existing && b.row.storedName === name && b.row.text === b.row.storedText;
}

/** The new value of a secret entry; undefined for an unchanged or missing one. */
function newValueOf(built: readonly Built[], name: string): string | undefined {
  const b = built.find((x) => x.name === name && x.entry.kind === 'secret');
  return b && 'value' in b.entry ? b.entry.value : undefined;
}

function kindChecks(kind: ItemKind, built: Built[], nowMs: number): Problem[] {
  const problems: Problem[] = [];
  const add = (code: ProblemCode) => problems.push({ code });
  switch (kind) {
    case 'credit_card': {
      const number = newValueOf(built, 'card_number');
      if (number !== undefined) {
        const digits = digitsOnly(number);
        if (digits.length < 13 || digits.length > 19 || !luhn(digits)) add('card_number_invalid');
      }
      const cvc = newValueOf(built, 'cvc');
      if (cvc !== undefined) {
        const digits = digitsOnly(cvc);
        if (digits.length < 3 || digits.length > 4) add('cvc_invalid');
      }
      const month = leadingInteger(textOf(built, 'expiry_month'));
      const year = leadingInteger(textOf(built, 'expiry_year'));
      // An expiry the card was stored with and the edit leaves alone is taken as it is, even once its
      // year has passed, as the program takes it: only a new or changed expiry must lie ahead.
      const kept = keptText(built, 'expiry_month') && keptText(built, 'expiry_year');
      const firstYear = kept ? 1000 : new Date(nowMs).getUTCFullYear();
      if (!(month >= 1 && month <= 12 && year >= firstYear && year <= 9999)) add('expiry_invalid');
      break;
    }
    case 'database': {
      if (blank(textOf(built, 'host'))) add('host_missing');
      const port = leadingInteger(textOf(built, 'port'));
      if (!(port >= 1 && port <= 65535)) add('port_invalid');
      break;
    }
    case 'authenticator': {
      const secret = newValueOf(built, 'secret');
      if (secret !== undefined && !BASE32.test(secret.replace(/[= \t\n]/g, ''))) add('totp_secret_invalid');
      const digits = (textOf(built, 'digits') ?? '').trim();
      if (!['', '6', '8'].includes(digits)) add('totp_digits_invalid');
      const period = (textOf(built, 'period') ?? '').trim();
      if (!['', '30', '60'].includes(period)) add('totp_period_invalid');
      const algorithm = (textOf(built, 'algorithm') ?? '').trim();
      if (!['', 'SHA1', 'SHA256', 'SHA512'].includes(algorithm)) add('totp_algorithm_invalid');
      break;
    }
    case 'api_key': {
      const held = built.some(
        (b) =>
          (b.name === 'token' || b.name === 'secret_key') &&
          b.entry.kind === 'secret' &&
          ('keep' in b.entry || b.entry.value !== ''),
      );
      if (!held) add('api_key_secret_missing');
      break;
    }
    default:
      break;
  }
  return problems;
}

function wifiHasNoSecurity(state: ItemEditorState): boolean {
  const security = state.fields.find((f) => f.name.trim() === 'security' && f.kind === 'text');
  return asciiLower((security?.text ?? 'wpa2').trim()) === 'none';
}

export function buildDraft(state: ItemEditorState, nowMs: number = Date.now()): DraftResult {
  const problems: Problem[] = [];
  const title = state.title.trim();
  if (title === '') problems.push({ code: 'title_missing' });
  const isEnv = state.kind === 'env';
  const built: Built[] = [];
  const seen: { name: string; branch: string }[] = [];

  for (const row of state.fields) {
    const name = row.name.trim();
    if (name === '') {
      if (isEnv && row.text === '' && row.secret === '') continue;
      problems.push({ code: 'field_name_missing' });
      continue;
    }
    const branch = normalizeBranch(row.branch);
    if (branch === null) {
      problems.push({ code: 'branch_invalid', name });
      continue;
    }
    if (seen.some((s) => s.name === name && (!isEnv || s.branch === branch))) {
      problems.push({ code: 'field_name_duplicated', name });
      continue;
    }
    seen.push({ name, branch });
    const onBranch = branch === '' ? {} : { branch };

    if (row.kind === 'blob') {
      problems.push({ code: 'blob_cannot_be_kept', name });
      continue;
    }
    if (row.kind === 'text') {
      if (state.kind === 'api_key' && API_KEY_OPTIONAL_TEXT.has(name) && blank(row.text)) continue;
      built.push({ row, name, entry: { name, kind: 'text', value: row.text, ...onBranch } });
      continue;
    }
    if (row.existing && !row.replace) {
      const entry: DraftField = { name, kind: 'secret', keep: true };
      if (row.storedName !== '' && row.storedName !== name) entry.keep_from = row.storedName;
      const stored = normalizeBranch(row.storedBranch) ?? row.storedBranch;
      if (stored !== branch) entry.keep_from_branch = stored === '' ? 'default' : stored;
      built.push({ row, name, entry: { ...entry, ...onBranch } });
      continue;
    }
    if (isMaskText(row.secret)) {
      // What is left of a mask is never sent as the value.
      problems.push({ code: 'masked_value', name });
      continue;
    }
    if (row.secret !== '') {
      built.push({ row, name, entry: { name, kind: 'secret', value: row.secret, ...onBranch } });
      continue;
    }
    // A value is to be sent and none was given.
    if (isEnv || name === 'private_key' || (state.kind === 'database' && name === 'password')) {
      built.push({ row, name, entry: { name, kind: 'secret', value: '', ...onBranch } });
    } else if (state.kind === 'wifi' && name === 'password') {
      if (!wifiHasNoSecurity(state)) problems.push({ code: 'wifi_password_required' });
    } else if (state.kind === 'api_key' && (name === 'token' || name === 'secret_key') && !row.existing) {
      // An unused half of the API-key shapes is simply not part of the item.
    } else {
      problems.push({ code: 'replacement_empty', name });
    }
  }

  problems.push(...kindChecks(state.kind, built, nowMs));

  const fields = built.map((b) => b.entry);
  if (state.kind === 'credit_card') {
    const number = newValueOf(built, 'card_number');
    const last4 = number === undefined ? null : lastFour(number);
    if (last4 !== null) {
      const entry: DraftField = { name: 'card_last4', kind: 'text', value: last4 };
      const at = fields.findIndex((f) => f.name === 'card_last4');
      if (at >= 0) fields[at] = entry;
      else fields.push(entry);
    }
  }

  if (problems.length > 0) return { ok: false, problems };
  return {
    ok: true,
    draft: {
      kind: state.kind,
      title,
      tags: parseTagText(state.tags),
      fields,
      expires_at: dayToSeconds(state.expiresAt),
    },
  };
}
