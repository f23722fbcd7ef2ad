// Text rules: blanks, counted words, ASCII-only case changes, and the tag comparison (accents count, case
// does not).

import { countText } from './numbers';

const tagCollator = new Intl.Collator(undefined, { sensitivity: 'accent' });
const sortCollator = new Intl.Collator();

/** "1 item", "2 items", "250,000 items": the count and the word that goes with it. */
export const plural = (n: number, one: string, many: string): string => `${countText(n)} ${n === 1 ? one : many}`;

export function blank(text: string | null | undefined): boolean {
  return (text ?? '').trim() === '';
}

export function asciiUpper(text: string): string {
  return text.replace(/[a-z]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 32));
}

export function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

export function asciiStartsWith(text: string, prefix: string): boolean {
  return text.length >= prefix.length && asciiLower(text.slice(0, prefix.length)) === asciiLower(prefix);
}

export function tagEquals(a: string, b: string): boolean {
  return tagCollator.compare(a.trim(), b.trim()) === 0;
}

export function contains(text: string, needle: string): boolean {
  const n = needle.trim();
  if (n === '') return true;
  const t = text.trim();
  for (let i = 0; i + n.length <= t.length; i++) {
    if (tagCollator.compare(t.slice(i, i + n.length), n) === 0) return true;
  }
  return false;
}

export function localeCompare(a: string, b: string): number {
  return sortCollator.compare(a, b);
}

// Unicode White_Space, as the program trims: a byte-exact match with its rendering depends on it
// (JavaScript's own trim also strips U+FEFF and keeps U+0085).
const LEADING_SPACE = /^\p{White_Space}+/u;
const TRAILING_SPACE = /\p{White_Space}+$/u;

export function trimWhiteSpace(text: string): string {
  return text.replace(LEADING_SPACE, '').replace(TRAILING_SPACE, '');
}
