// The import wizard's fixed texts and the rules that turn a preview or a report into sentences. The
// answers come from outside the page's control (counts and row messages read from a foreign file), so
// every reader here accepts anything and keeps only well-formed values.

import { errorText, isErrorCode, rejectionReason } from '../api/errors';
import { kindCount } from './kinds';
import { countText } from './numbers';
import { plural } from './text';

export type ImportSourceId = 'one_password' | 'bitwarden' | 'keepass' | 'chrome';
export type DuplicatePolicy = 'skip' | 'overwrite' | 'keep_both';

export const IMPORT_SOURCES: readonly { id: ImportSourceId; label: string; hint: string }[] = [
  { id: 'one_password', label: '1Password', hint: '.1pux' },
  { id: 'bitwarden', label: 'Bitwarden', hint: '.json' },
  { id: 'keepass', label: 'KeePass', hint: '.kdbx' },
  { id: 'chrome', label: 'Chrome / Edge', hint: '.csv' },
];

export const DUPLICATE_POLICIES: readonly { id: DuplicatePolicy; label: string }[] = [
  { id: 'skip', label: 'Skip' },
  { id: 'overwrite', label: 'Overwrite' },
  { id: 'keep_both', label: 'Keep both' },
];

export const IMPORT_HEADER = 'Bring items across';
export const IMPORT_NOTE =
  '1Password, Bitwarden, KeePass, or Chrome. The file is read in Zorv — it is never copied into the window. A snapshot of the vault is written first.';
export const IMPORT_FALLBACK_ERROR = 'The file could not be imported.';
export const NO_ITEMS_TEXT = 'No items found.';

export function isImportSource(value: unknown): value is ImportSourceId {
  return IMPORT_SOURCES.some((s) => s.id === value);
}

/** Data the file held that the vault has no place for: what, how many, and in which rows. */
export interface LeftOut {
  what: string;
  count: number;
  rows: number[];
}

export interface ImportPreview {
  cancelled: boolean;
  awaiting_password: boolean;
  preview_id: string;
  total_items: number;
  by_kind: { kind: string; count: number }[];
  duplicates_detected: number;
  errors: { index: number; detail: string }[];
  left_out: LeftOut[];
}

export interface ImportReport {
  added: number;
  overwritten: number;
  skipped: number;
  failed: number;
  left_out: LeftOut[];
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.trunc(v) : 0);
const list = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.filter((e): e is Record<string, unknown> => e !== null && typeof e === 'object') : [];
const record = (v: unknown): Record<string, unknown> => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {});

/** The `parse_import_preview` answer with every field of the expected type. */
export function readPreview(raw: unknown): ImportPreview {
  const r = record(raw);
  return {
    cancelled: r.cancelled === true,
    awaiting_password: r.awaiting_password === true,
    preview_id: typeof r.preview_id === 'string' ? r.preview_id : '',
    total_items: count(r.total_items),
    by_kind: list(r.by_kind)
      .filter((e) => typeof e.kind === 'string')
      .map((e) => ({ kind: e.kind as string, count: count(e.count) })),
    duplicates_detected: count(r.duplicates_detected),
    errors: list(r.errors).map((e) => ({ index: count(e.index), detail: typeof e.detail === 'string' ? e.detail : '' })),
    left_out: readLeftOut(r.left_out),
  };
}

function readLeftOut(raw: unknown): LeftOut[] {
  return list(raw)
    .filter((e) => typeof e.what === 'string' && count(e.count) > 0)
    .map((e) => ({
      what: e.what as string,
      count: count(e.count),
      rows: (Array.isArray(e.rows) ? e.rows : []).map(count).filter((n) => n > 0),
    }));
}

/** The `execute_import` answer: the four counts and what was left out. */
export function readReport(raw: unknown): ImportReport {
  const r = record(raw);
  return {
    added: count(r.added),
    overwritten: count(r.overwritten),
    skipped: count(r.skipped),
    failed: count(r.failed),
    left_out: readLeftOut(r.left_out),
  };
}

const LEFT_OUT_PLURALS: Readonly<Record<string, string>> = {
  identity: 'identities',
  'field of unknown form': 'fields of unknown form',
};

/** "Left out: 2 attachments (rows 3, 7)." — what the vault cannot hold, said on screen. */
export function leftOutText(l: LeftOut): string {
  const what = l.count === 1 ? l.what : (LEFT_OUT_PLURALS[l.what] ?? `${l.what}s`);
  const shown = l.rows.slice(0, 10).join(', ');
  const more = l.rows.length > 10 ? ', …' : '';
  const rows = l.rows.length === 0 ? '' : ` (${l.rows.length === 1 ? 'row' : 'rows'} ${shown}${more})`;
  return `Left out: ${countText(l.count)} ${what}${rows}.`;
}

/** "3 logins, 1 credit card found.", or "No items found." for an empty file. */
export function previewSummary(preview: Pick<ImportPreview, 'total_items' | 'by_kind'>): string {
  if (preview.total_items === 0) return NO_ITEMS_TEXT;
  const parts = preview.by_kind.filter((k) => k.count > 0).map((k) => kindCount(k.kind, k.count));
  if (parts.length === 0) return `${plural(preview.total_items, 'item', 'items')} found.`;
  return `${parts.join(', ')} found.`;
}


/** The duplicate line, or null when there is none. */
export function duplicatesText(n: number): string | null {
  return n > 0 ? `${plural(n, 'potential duplicate', 'potential duplicates')} detected.` : null;
}

export const rowProblemText = (e: { index: number; detail: string }): string => `Row ${e.index}: ${e.detail}`;

export const completionText = (added: number): string => `Import complete. ${plural(added, 'item', 'items')} added.`;

/** The failed-rows line of the report, or null when nothing failed. */
export function failedRowsText(failed: number): string | null {
  return failed > 0 ? `${plural(failed, 'row', 'rows')} skipped.` : null;
}

/** What each refusal of an import file says, by the reason the program gave beside its code. */
export const IMPORT_REASON_MESSAGES: Readonly<Record<string, string>> = {
  wrong_extension: 'That file does not have the extension this source exports.',
  file_unreadable: 'The file could not be read. Nothing in the vault was changed.',
  key_file_unreadable: 'The key file could not be read.',
  too_large: 'The file is larger than 64 MiB.',
  not_this_format: 'This file is not an export of the chosen source.',
  damaged: 'The file is damaged or incomplete.',
  wrong_key: 'The password or key file does not open this database.',
  no_password: 'Enter the database password.',
  unsupported_cipher: 'This database uses a cipher or key derivation Zorv cannot read.',
  kdf_too_costly: 'This database asks for far more key-derivation work than KeePass tools offer, so it was not opened.',
  encrypted_export: 'This export is encrypted; export it again unencrypted.',
  missing_columns: 'The CSV has no url, username or password column.',
  too_large_for_vault: 'These items would not fit even the largest vault.',
  cancelled: 'The vault was locked while the file was being read.',
  kdf_ended: 'The key derivation stopped before it finished; the system may have run short of memory. Nothing was imported: try again.',
};

/** The panel's text for a rejected preview or import: the reason's own text when there is one, else
 * the code's. */
export function importErrorText(rejection: unknown): string {
  const reason = rejectionReason(rejection);
  if (reason !== null && IMPORT_REASON_MESSAGES[reason]) return IMPORT_REASON_MESSAGES[reason];
  const inner = rejection !== null && typeof rejection === 'object' ? (rejection as { code?: unknown }).code : rejection;
  return (isErrorCode(inner) ? errorText(rejection) : null) ?? IMPORT_FALLBACK_ERROR;
}
