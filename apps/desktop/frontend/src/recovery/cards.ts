// The page's own reading of a typed recovery card: enough to tell a mistyped card at once and to learn
// how many cards the vault needs. The word lists are the core's own files, read in at build time.

import evenText from '../../../../../libs/zorv-core/data/pgp-words-even.txt?raw';
import oddText from '../../../../../libs/zorv-core/data/pgp-words-odd.txt?raw';

const parseList = (text: string): string[] => text.split(/\r?\n/).map((w) => w.trim()).filter((w) => w !== '');

export const EVEN_WORDS: readonly string[] = parseList(evenText);
export const ODD_WORDS: readonly string[] = parseList(oddText);

const indexOf = (list: readonly string[]): Map<string, number> =>
  new Map(list.map((w, i) => [w.toLowerCase(), i] as [string, number]));
const EVEN_INDEX = indexOf(EVEN_WORDS);
const ODD_INDEX = indexOf(ODD_WORDS);

export const RECORD_BYTES = 45;
export const CARD_WORDS = 46;
export const CARD_SYMBOLS = 72;
const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

export type CardReading = { ok: false } | { ok: true; index: number; threshold: number; total: number };

export function crc8(bytes: Uint8Array): number {
  let crc = 0;
  for (const b of bytes) {
    crc ^= b;
    for (let i = 0; i < 8; i++) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc;
}

export function crc32(bytes: Uint8Array): number {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let i = 0; i < 8; i++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/** ASCII letters lower-cased only, as the word lists compare. */
const asciiLower = (w: string): string => w.replace(/[A-Z]/g, (c) => c.toLowerCase());

function fromWords(words: string[]): Uint8Array | null {
  const bytes = new Uint8Array(RECORD_BYTES);
  for (let i = 0; i < CARD_WORDS; i++) {
    const pos = (i % 2 === 0 ? EVEN_INDEX : ODD_INDEX).get(asciiLower(words[i]));
    if (pos === undefined) return null;
    if (i < RECORD_BYTES) bytes[i] = pos;
    else if (pos !== crc8(bytes)) return null;
  }
  return bytes;
}

function fromSymbols(text: string): Uint8Array | null {
  const values: number[] = [];
  for (const ch of text) {
    if (ch === '-' || /\s/.test(ch)) continue;
    let c = ch.toUpperCase();
    if (c === 'O') c = '0';
    else if (c === 'I' || c === 'L') c = '1';
    const v = CROCKFORD.indexOf(c);
    if (v < 0 || c.length !== 1) return null;
    values.push(v);
    if (values.length > CARD_SYMBOLS) return null;
  }
  if (values.length !== CARD_SYMBOLS) return null;
  const bytes = new Uint8Array(RECORD_BYTES);
  let acc = 0;
  let bits = 0;
  let n = 0;
  for (const v of values) {
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes[n++] = (acc >> bits) & 0xff;
      acc &= (1 << bits) - 1;
    }
  }
  return n === RECORD_BYTES ? bytes : null;
}

/** Reads a typed card in word or symbol form; only the header and both checksums are checked. */
export function readShareCard(text: string): CardReading {
  const words = text.split(/\s+/).filter((w) => w !== '');
  let bytes: Uint8Array | null = null;
  const wordForm =
    words.length === CARD_WORDS &&
    words.every((w, i) => (i % 2 === 0 ? EVEN_INDEX : ODD_INDEX).has(asciiLower(w)));
  if (wordForm) {
    bytes = fromWords(words);
    if (!bytes) return { ok: false };
  } else {
    bytes = fromSymbols(text);
    if (!bytes) return { ok: false };
  }
  const stored = (bytes[41] | (bytes[42] << 8) | (bytes[43] << 16) | (bytes[44] << 24)) >>> 0;
  if (crc32(bytes.subarray(0, 41)) !== stored) return { ok: false };
  const [version, index, threshold, total] = bytes;
  if (version !== 1 || index < 1 || index > total || threshold < 2 || threshold > total || total > 10) {
    return { ok: false };
  }
  return { ok: true, index, threshold, total };
}

/** A card the user has finished typing: 46 words, or 72 characters other than hyphens and spaces. */
export function cardComplete(text: string): boolean {
  const words = text.split(/\s+/).filter((w) => w !== '').length;
  return words >= CARD_WORDS || text.replace(/[-\s]/g, '').length >= CARD_SYMBOLS;
}

export interface CardFields {
  texts: string[];
  sized: boolean;
}

export const INITIAL_CARD_FIELDS = 3;

export function emptyCardFields(): CardFields {
  return { texts: Array(INITIAL_CARD_FIELDS).fill(''), sized: false };
}

/** Typing `text` into field `i`: the first card that reads sets the number of fields for good. */
export function sizeCardFields(fields: CardFields, i: number, text: string): CardFields {
  const texts = fields.texts.slice();
  texts[i] = text;
  if (fields.sized) return { texts, sized: true };
  const reading = readShareCard(text);
  if (!reading.ok) return { texts, sized: false };
  const good = texts.filter((t) => readShareCard(t).ok).slice(0, reading.threshold);
  const sized = Array.from({ length: reading.threshold }, (_, j) => good[j] ?? '');
  return { texts: sized, sized: true };
}

export const MAX_SUGGESTIONS = 8;

/** The words that complete the last run of the text; none when it ends in white space. */
export function wordSuggestions(text: string): string[] {
  const m = /(\S+)$/.exec(text);
  if (!m) return [];
  const stem = m[1];
  const out: string[] = [];
  for (const w of [...EVEN_WORDS, ...ODD_WORDS]) {
    if (w.startsWith(stem) && w !== stem) {
      out.push(w);
      if (out.length === MAX_SUGGESTIONS) break;
    }
  }
  return out;
}

/** The text with its last run replaced by the chosen word and one space. */
export function applySuggestion(text: string, word: string): string {
  return text.replace(/\S+$/, '') + word + ' ';
}
