// The texts and numbers of the three file tools (inspector, shredder, dead-man's clipboard), kept out of
// the panels so each rule can be checked on its own.

/** A size for people: bytes below 1024, else KB, MB or GB with one decimal; "0 B" when unknown. */
export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '0 B';
  if (bytes < 1024) return `${Math.trunc(bytes)} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  value /= 1024;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export interface HexRow {
  offset: string;
  hex: string;
  chars: { text: string; printable: boolean }[];
}

/** The first 256 bytes in rows of 16: offset, upper-case hex pairs, and the characters. */
export function hexRows(preview: readonly number[]): HexRow[] {
  const rows: HexRow[] = [];
  const bytes = preview.slice(0, 256);
  for (let start = 0; start < bytes.length; start += 16) {
    const row = bytes.slice(start, start + 16);
    rows.push({
      offset: start.toString(16).toUpperCase().padStart(8, '0'),
      hex: row.map((b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' '),
      chars: row.map((b) => (b >= 32 && b <= 126 ? { text: String.fromCharCode(b), printable: true } : { text: '.', printable: false })),
    });
  }
  return rows;
}

/** Exactly one non-empty path: that path; anything else: none. */
export function singleDroppedPath(paths: readonly string[]): string | null {
  return paths.length === 1 && paths[0] !== '' ? paths[0] : null;
}

// ---- the inspector --------------------------------------------------------------------------------

export interface FileReport {
  status: 'ready';
  filename: string;
  size_bytes: number;
  magic_hex: string;
  magic_ascii: string;
  inferred_mime: string;
  declared_ext: string;
  match_status: string;
  entropy: number;
  entropy_verdict: string;
  preview: number[];
}
export type FileInspection =
  | FileReport
  | { status: 'cancelled' }
  | { status: 'error'; code: string; message: string };

export const INSPECT_FAILED = 'Unable to inspect.';
export const DROP_SINGLE = 'Drop a single file';
export const MISMATCH_WARNING = 'Extension does not match file contents. This may be a disguised executable.';

const INSPECT_ERRORS: Record<string, string> = {
  permission_denied: 'Permission denied',
  is_directory: 'Cannot inspect a directory',
  not_found: 'File not found',
  io: INSPECT_FAILED,
};

export const inspectErrorText = (code: unknown): string =>
  (typeof code === 'string' && Object.hasOwn(INSPECT_ERRORS, code) ? INSPECT_ERRORS[code] : undefined) ?? INSPECT_FAILED;

export function matchBadge(status: string): 'MATCH' | 'MISMATCH' | 'UNKNOWN' {
  if (status === 'match') return 'MATCH';
  if (status === 'mismatch') return 'MISMATCH';
  return 'UNKNOWN';
}

export const extensionText = (ext: string): string => (ext === '' ? '—' : `.${ext}`);

export function entropyTone(verdict: string): 'high' | 'medium' | 'low' {
  if (verdict === 'HIGH') return 'high';
  if (verdict === 'MEDIUM') return 'medium';
  return 'low';
}

/** The meter's filled share, 0 to 1. */
export const entropyShare = (bits: number): number => (Number.isFinite(bits) ? Math.min(1, Math.max(0, bits / 8)) : 0);

// ---- the shredder ---------------------------------------------------------------------------------

export type ShredPreview =
  | { status: 'ready'; path: string; name: string; bytes: number }
  | { status: 'cancelled' }
  | { status: 'error'; code: string; message: string };

export type ShredResult =
  | { status: 'success'; bytes_overwritten: number; passes_completed: number; storage_note?: string }
  | { status: 'error'; code: string; message: string };

export interface ShredProgress {
  active: boolean;
  bytes_written: number;
  bytes_total: number;
  pass: number;
  passes: number;
}

export const SHRED_FAILED = 'Unable to shred.';

const SHRED_ERRORS: Record<string, string> = {
  permission_denied: 'Permission denied',
  is_directory: 'Cannot shred a directory',
  read_only_filesystem: 'Read-only filesystem',
  is_symlink: 'Cannot shred a symlink',
  vault_protected: 'Cannot shred a vault file',
  not_found: 'File not found',
  system_file: 'Cannot shred a system file',
  invalid_passes: 'Unsupported shred method.',
  verify_failed: SHRED_FAILED,
  busy: 'A shred is already in progress.',
  io: SHRED_FAILED,
};

export const shredErrorText = (code: unknown): string =>
  (typeof code === 'string' && Object.hasOwn(SHRED_ERRORS, code) ? SHRED_ERRORS[code] : undefined) ?? SHRED_FAILED;

export const SHRED_METHODS = [
  { passes: 1, label: 'Quick (1 pass)', help: 'Recommended for SSDs. Overwrites once with random data.' },
  { passes: 3, label: 'Standard (3 passes)', help: 'Balanced security. DoD 5220.22-M short.' },
  { passes: 35, label: 'Thorough (35 passes)', help: 'Maximum overwrite for rotational drives. Very slow.' },
] as const;
export const DEFAULT_PASSES = 3;
export const SHRED_CAVEAT =
  'SSDs may remap sectors; overwrite reduces but cannot guarantee prevention of advanced forensic recovery. For maximum assurance, use full-disk encryption.';

export const isShredMethod = (passes: number): boolean => SHRED_METHODS.some((m) => m.passes === passes);

/** Files above 10 MiB show a progress bar, polled every 500 ms. */
export const POLL_ABOVE_BYTES = 10_485_760;
export const POLL_EVERY_MS = 500;
export const needsProgress = (bytes: number): boolean => bytes > POLL_ABOVE_BYTES;

/** The progress before the first poll answers. */
export const startingProgress = (bytes: number, passes: number): ShredProgress => ({
  active: true,
  bytes_written: 0,
  bytes_total: bytes * passes,
  pass: 1,
  passes,
});

/** The bar's filled percentage: rounded, at most 100, 0 when nothing is to be written. */
export function progressPercent(written: number, total: number): number {
  if (!(total > 0) || !(written > 0)) return 0;
  return Math.min(100, Math.round((written / total) * 100));
}

export const passText = (p: ShredProgress): string => `Pass ${p.pass} of ${p.passes}`;

export const shredDoneText = (bytes: number, passes: number): string =>
  `✓ File overwritten and removed. ${formatSize(bytes)} • ${passes} ${passes === 1 ? 'pass' : 'passes'}.`;

// ---- the dead-man's clipboard ---------------------------------------------------------------------

export const CLIPBOARD_LIFETIMES = [
  { seconds: 15, label: '15s' },
  { seconds: 30, label: '30s' },
  { seconds: 60, label: '60s' },
  { seconds: 300, label: '5m' },
] as const;
export const DEFAULT_LIFETIME = 15;
export const MASK = '••••••';
export const CLIPBOARD_POLL_MS = 250;
export const COPIED_NOTICE = 'Copied to clipboard';
export const NOTICE_MS = 2000;

export type ClipboardBanner = 'none' | 'cleared' | 'expired';

/** Minutes and seconds, two digits each. */
export function timerText(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.trunc(seconds) : 0;
  return `${String(Math.trunc(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

export function timerTone(seconds: number): 'live' | 'warn' | 'done' {
  if (seconds > 5) return 'live';
  if (seconds >= 1) return 'warn';
  return 'done';
}

export const timerShare = (remaining: number, lifetime: number): number =>
  lifetime > 0 ? Math.min(1, Math.max(0, remaining / lifetime)) : 0;

export function bannerText(banner: ClipboardBanner, active: boolean): string {
  if (banner === 'cleared') return 'Clipboard cleared manually.';
  if (banner === 'expired') return 'Clipboard wiped. Paste a new secret to start again.';
  return active ? 'Clipboard will be wiped automatically.' : '';
}

/** "Set Clipboard" needs a text that is not blank and not the mask of the running session. */
export const canSetClipboard = (text: string): boolean => text.trim() !== '' && text !== MASK;
