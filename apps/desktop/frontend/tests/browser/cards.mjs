// Recovery cards as a person would type them: the word form and the symbol form, read with the core's
// own word lists.

import { readFileSync } from 'node:fs';

const DATA = new URL('../../../../../libs/zorv-core/data/', import.meta.url);
const list = (name) =>
  readFileSync(new URL(name, DATA), 'utf8')
    .split(/\r?\n/)
    .map((w) => w.trim())
    .filter(Boolean);
const EVEN = list('pgp-words-even.txt').map((w) => w.toLowerCase());
const ODD = list('pgp-words-odd.txt').map((w) => w.toLowerCase());
const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

/** The 46 words of a card as the program hands it out. */
export const cardWords = (share) => [...share.words, share.checksum_word];

/** The 45 record bytes of a card's data words. */
export function cardBytes(share) {
  return share.words.map((w, i) => (i % 2 === 0 ? EVEN : ODD).indexOf(w.toLowerCase()));
}

/** The card's 72 Crockford symbols. */
export function cardSymbols(share) {
  const bits = cardBytes(share)
    .map((b) => b.toString(2).padStart(8, '0'))
    .join('');
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += CROCKFORD[parseInt(bits.slice(i, i + 5), 2)];
  return out;
}

/** Every other letter upper-cased. */
export const mixedCase = (text) => [...text].map((c, i) => (i % 2 ? c.toUpperCase() : c)).join('');
