// The import wizard's fixed texts and the rules that turn a preview or a report into sentences. The
// answers come from outside the page's control (counts and row messages read from a foreign file), so
// every reader here accepts anything and keeps only well-formed values.

import { ERROR_MESSAGES, isErrorCode } from '../api/errors';
import { kindLabel, kindPlural } from './kinds';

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

export interface ImportPreview {
  cancelled: boolean;
  awaiting_password: boolean;
  preview_id: string;
  total_items: number;
  by_kind: { kind: string; count: number }[];
  duplicates_detected: number;
  errors: { index: number; detail: string }[];
}

export interface ImportReport {
  added: number;
  overwritten: number;
  skipped: number;
  failed: number;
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
  };
}

/** The `execute_import` answer: the four counts. */
export function readReport(raw: unknown): ImportReport {
  const r = record(raw);
  return { added: count(r.added), overwritten: count(r.overwritten), skipped: count(r.skipped), failed: count(r.failed) };
}

/** "3 Logins, 1 Credit card found.", or "No items found." for an empty file. */
export function previewSummary(preview: Pick<ImportPreview, 'total_items' | 'by_kind'>): string {
  if (preview.total_items === 0) return NO_ITEMS_TEXT;
  const parts = preview.by_kind
    .filter((k) => k.count > 0)
    .map((k) => `${k.count} ${k.count === 1 ? kindLabel(k.kind) : kindPlural(k.kind)}`);
  if (parts.length === 0) return `${preview.total_items} items found.`;
  return `${parts.join(', ')} found.`;
}

const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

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

/** The panel's text for a rejected preview or import. */
export function importErrorText(code: unknown): string {
  return (isErrorCode(code) ? ERROR_MESSAGES[code] : null) ?? IMPORT_FALLBACK_ERROR;
}
