// The page's side of the error contract: known codes, their notice texts, and the folding of any
// rejection into one code plus a short diagnosis that never carries an argument value.

export const ERROR_CODES = [
  'unlock_failed',
  'storage',
  'rebucket_required',
  'payload_too_large',
  'calibration',
  'weak_password',
  'not_found',
  'no_such_field',
  'kind_mismatch',
  'locked',
  'biometric_unavailable',
  'update_offline',
  'update_signature_invalid',
  'update_failed',
  'import_failed',
  'invalid_threshold',
  'proxy_bind',
  'read_only',
] as const;

export type ErrorCode = (typeof ERROR_CODES)[number];

const STALE = "That item changed. Refreshing.";

/** The failure notice of each code; null where the code raises no notice. */
export const ERROR_MESSAGES: Readonly<Record<ErrorCode, string | null>> = {
  unlock_failed: 'Unable to unlock.',
  storage: 'Could not write the vault. Nothing was changed on disk.',
  // One text for every session and every vault: whichever way the vault was opened, and whether or
  // not its file can grow, deleting is what makes room. It names no other password or way in.
  rebucket_required:
    'This vault has no room left for that change. Nothing was saved. Delete items you no longer need, then try again.',
  payload_too_large: 'The vault is full.',
  calibration: 'Could not calibrate key derivation on this machine.',
  weak_password: "That password can't be used here. Choose a different one.",
  not_found: STALE,
  no_such_field: STALE,
  kind_mismatch: STALE,
  locked: null,
  biometric_unavailable: 'Biometric unlock is unavailable. Enter your password.',
  update_offline: 'Unable to check. Working offline.',
  update_signature_invalid: null,
  update_failed: 'Unable to complete the update.',
  import_failed: 'The file could not be imported. Nothing in the vault was changed.',
  invalid_threshold: 'Choose between 2 and 10 cards, needing at least 2.',
  proxy_bind: 'The grant proxy could not bind its local port.',
  read_only: 'This vault was written by a newer Zorv. It opens read-only.',
};

/** The notices of the causes a "storage" refusal names beside its code, where the user acts on them in
 * their own way. */
export const STORAGE_REASON_MESSAGES: Readonly<Record<string, string>> = {
  vault_in_use: 'This vault is in use by another Zorv. Lock it there, then try again.',
  unsafe_folder:
    "Other users can change the folder this vault is in, so Zorv will not use it there. Move the vault to a folder only you can write to.",
};

/** The text of a "storage" refusal's own cause, or null. */
function storageReasonText(error: unknown): string | null {
  if (normalizeError(error) !== 'storage') return null;
  const reason = rejectionReason(error);
  return reason !== null && Object.hasOwn(STORAGE_REASON_MESSAGES, reason) ? STORAGE_REASON_MESSAGES[reason] : null;
}

/** The failure notice of a rejection: its cause's text where it names one, else its code's. */
export function errorText(error: unknown): string | null {
  return storageReasonText(error) ?? ERROR_MESSAGES[normalizeError(error)];
}

export const UNLOCK_FAILED_TEXT = 'Unable to unlock.';

/** Why opening the vault failed: a vault held by another Zorv or kept in an unsafe folder says so;
 * anything else is a failed unlock, never told apart. */
export function unlockFailureText(error: unknown): string {
  return storageReasonText(error) ?? UNLOCK_FAILED_TEXT;
}
export const REPLACE_CARDS_FAILED_TEXT = 'Could not replace recovery cards.';
export const VAULT_RENAMED_TEXT = 'Vault renamed.';
export const LAYOUT_RESTORED_TEXT = 'Window size and layout restored. Vault items were not changed.';
export const upToDateText = (version: string): string => `ZORV is up to date (v${version}).`;
/** A build without a release feed is updated the way it was installed; checking is not a failure. */
export const NO_UPDATE_FEED_TEXT = 'This build of ZORV has no update feed. It is updated the way it was installed.';

/** The codes after which the item list is reloaded. */
export const STALE_CODES: ReadonlySet<ErrorCode> = new Set(['not_found', 'no_such_field', 'kind_mismatch']);

export function isErrorCode(value: unknown): value is ErrorCode {
  return typeof value === 'string' && (ERROR_CODES as readonly string[]).includes(value);
}

/** A known code stays itself, also when it comes with a reason ({code, reason}); anything else (a
 * shell text, an exception, nothing) becomes "storage". */
export function normalizeError(value: unknown): ErrorCode {
  if (isErrorCode(value)) return value;
  const code = value !== null && typeof value === 'object' ? (value as { code?: unknown }).code : undefined;
  return isErrorCode(code) ? code : 'storage';
}

/** The reason a command gave beside its code (a fixed snake_case name), or null. */
export function rejectionReason(value: unknown): string | null {
  if (value === null || typeof value !== 'object') return null;
  const reason = (value as { reason?: unknown }).reason;
  return typeof reason === 'string' && /^[a-z_]{1,40}$/.test(reason) ? reason : null;
}

/** A rejection whose code came with a reason: thrown by the commands that give one. */
export interface Refusal {
  code: ErrorCode;
  reason: string | null;
}

/** The `kind` of a rejection report: the code itself, or "folded:" and a short summary of the value. */
export function foldRejection(value: unknown): string {
  if (isErrorCode(value)) return value;
  const reason = rejectionReason(value);
  const code = value !== null && typeof value === 'object' ? (value as { code?: unknown }).code : undefined;
  if (reason !== null && isErrorCode(code)) return `${code}:${reason}`;
  return `folded:${summarize(value)}`;
}

function summarize(value: unknown): string {
  if (typeof value === 'string') return value.slice(0, 120);
  if (value instanceof Error) return `Error:${value.name}:${value.message.slice(0, 80)}`;
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).slice(0, 8).join(',');
    const message = (value as { message?: unknown }).message;
    return `object keys=${keys} msg=${typeof message === 'string' ? message.slice(0, 80) : ''}`;
  }
  return value === null ? 'null' : typeof value;
}
