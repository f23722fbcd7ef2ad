// The rules of the vault-creation steps that are not drawing: card counts, the step counter, the hints.

export type CreateStep = 'password' | 'second' | 'threshold' | 'calibrating' | 'shares' | 'done';

export const MIN_CARDS = 2;
export const MAX_CARDS = 10;
export const CARDS_CLEAR_MS = 120_000;

export interface CardCounts {
  k: number;
  n: number;
}

/** Choosing N: lower K to N, then raise it to the minimum. */
export function chooseN(counts: CardCounts, n: number): CardCounts {
  let k = Math.min(counts.k, n);
  k = Math.max(k, MIN_CARDS);
  return { k, n };
}

/** Choosing K: never above N. */
export function chooseK(counts: CardCounts, k: number): CardCounts {
  return { k: Math.min(k, counts.n), n: counts.n };
}

export const range = (from: number, to: number): number[] =>
  Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);

/** The calibration comes after the third step, so it counts as the third. */
export function stepCounter(step: CreateStep): string {
  if (step === 'password') return '01';
  if (step === 'second') return '02';
  return '03';
}

/** The three hints under the master password; they light up but gate nothing. */
export function passwordHints(password: string): { label: string; on: boolean }[] {
  return [
    { label: 'Length ≥ 14', on: [...password].length >= 14 },
    { label: 'Numeric min 1', on: /[0-9]/.test(password) },
    { label: 'Symbol min 1', on: /[^A-Za-z0-9]/.test(password) },
  ];
}

/** The second password may be enabled when set and confirmed, skipped when empty or confirmed. */
export function secondChoices(second: string, confirm: string): { enable: boolean; skip: boolean } {
  return { enable: second !== '' && second === confirm, skip: second === '' || second === confirm };
}
