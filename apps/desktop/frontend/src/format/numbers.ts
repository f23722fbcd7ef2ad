// Counts, counters, codes and card numbers.

export function lineCount(text: string): number {
  return Math.max(1, text.split('\n').length);
}

const grouped = (digits: string): string => digits.replace(/\B(?=(\d{3})+$)/g, ',');
const wholeDigits = (value: number): string =>
  Number.isFinite(value) && value > 0 ? BigInt(Math.trunc(value)).toString() : '0';

/** The whole part, zero-padded to `width`, grouped by commas every three digits (padding included). */
export function counter(value: number, width: number): string {
  return grouped(wholeDigits(value).padStart(Math.max(0, Math.trunc(width) || 0), '0'));
}

/** A count as every screen shows one: "250,000". Anything that is not a count above zero is "0". */
export function countText(value: number): string {
  return grouped(wholeDigits(value));
}

/** The CSS width of a meter's fill for a share from 0 (empty) to 1 (full); anything else is clamped, NaN empty. */
export function meterWidth(share: number): string {
  const clamped = Number.isFinite(share) ? Math.min(1, Math.max(0, share)) : share === Infinity ? 1 : 0;
  return `${Math.round(clamped * 1000) / 10}%`;
}

export function versionLabel(n: unknown): string {
  return typeof n === 'number' && n >= 1 ? `v${Math.trunc(n)}` : 'v1';
}

export function codeGroups(code: string): string {
  if (code.length === 6) return `${code.slice(0, 3)} ${code.slice(3)}`;
  if (code.length === 8) return `${code.slice(0, 4)} ${code.slice(4)}`;
  return code;
}

export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

export function luhn(text: string): boolean {
  const digits = digitsOnly(text);
  if (digits === '') return false;
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = digits.charCodeAt(digits.length - 1 - i) - 48;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

export function lastFour(text: string): string | null {
  const digits = digitsOnly(text);
  return digits.length < 4 ? null : digits.slice(-4);
}
