import { describe, expect, it } from 'vitest';
import {
  CARD_SYMBOLS,
  EVEN_WORDS,
  ODD_WORDS,
  applySuggestion,
  cardComplete,
  crc32,
  crc8,
  emptyCardFields,
  readShareCard,
  sizeCardFields,
  wordSuggestions,
} from '../../src/recovery/cards';
import { chooseK, chooseN, passwordHints, secondChoices, stepCounter } from '../../src/recovery/create';

const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

/** A share record with a valid CRC-32 for the given header. */
function record(index: number, threshold: number, total: number, fill = 7): Uint8Array {
  const b = new Uint8Array(45);
  b.set([1, index, threshold, total]);
  for (let i = 4; i < 41; i++) b[i] = (i * 31 + fill) & 0xff;
  const c = crc32(b.subarray(0, 41));
  b.set([c & 0xff, (c >>> 8) & 0xff, (c >>> 16) & 0xff, c >>> 24], 41);
  return b;
}

const words = (b: Uint8Array): string[] => [
  ...Array.from(b, (x, i) => (i % 2 === 0 ? EVEN_WORDS : ODD_WORDS)[x]),
  ODD_WORDS[crc8(b)],
];

function symbols(b: Uint8Array): string {
  let bits = '';
  for (const x of b) bits += x.toString(2).padStart(8, '0');
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += CROCKFORD[parseInt(bits.slice(i, i + 5), 2)];
  return out;
}

describe('checksums', () => {
  it('match the common check values', () => {
    const text = new TextEncoder().encode('123456789');
    expect(crc32(text)).toBe(0xcbf43926);
    expect(crc8(text)).toBe(0xf4);
  });
});

describe('readShareCard', () => {
  const good = record(2, 3, 5);
  const header = { ok: true, index: 2, threshold: 3, total: 5 };

  it('reads the word form, ignoring ASCII case and extra white space', () => {
    const w = words(good);
    expect(readShareCard(w.join(' '))).toEqual(header);
    w[7] = w[7].toUpperCase();
    expect(readShareCard(`  ${w.join('\n\t')} `)).toEqual(header);
  });

  it('refuses a word card whose checksum word or order is wrong', () => {
    const w = words(good);
    w[45] = ODD_WORDS[(ODD_WORDS.indexOf(w[45]) + 1) % 256];
    expect(readShareCard(w.join(' '))).toEqual({ ok: false });
    const swapped = words(good);
    [swapped[0], swapped[1]] = [swapped[1], swapped[0]];
    expect(readShareCard(swapped.join(' '))).toEqual({ ok: false });
  });

  it('reads the symbol form with O for zero, L and I for one, lower case and hyphens', () => {
    const s = symbols(good);
    expect(s.length).toBe(CARD_SYMBOLS);
    const typed = s
      .replace(/0/g, 'O')
      .replace(/1/g, 'l')
      .toLowerCase()
      .replace(/(.{4})/g, '$1-');
    expect(readShareCard(typed)).toEqual(header);
    expect(readShareCard(s.replace(/1/g, 'I'))).toEqual(header);
  });

  it.each([
    ['one symbol short', symbols(good).slice(1)],
    ['one symbol too many', symbols(good) + '0'],
    ['a letter outside the alphabet', 'U' + symbols(good).slice(1)],
    ['a flipped data symbol', (symbols(good)[10] === '0' ? '1' : '0').padStart(11, symbols(good).slice(0, 10)) + symbols(good).slice(11)],
    ['threshold 1', symbols(record(1, 1, 5))],
    ['total 11', symbols(record(1, 3, 11))],
    ['index above total', symbols(record(6, 3, 5))],
    ['index 0', symbols(record(0, 3, 5))],
    ['threshold above total', symbols(record(1, 4, 3))],
    ['empty text', ''],
  ])('refuses %s', (_, text) => {
    expect(readShareCard(text)).toEqual({ ok: false });
  });

  it('refuses version 2 even with a valid CRC-32', () => {
    const b = record(1, 2, 3);
    b[0] = 2;
    const c = crc32(b.subarray(0, 41));
    b.set([c & 0xff, (c >>> 8) & 0xff, (c >>> 16) & 0xff, c >>> 24], 41);
    expect(readShareCard(words(b).join(' '))).toEqual({ ok: false });
  });

  it('counts a card complete at 46 words or 72 symbols', () => {
    expect(cardComplete(words(good).slice(0, 10).join(' '))).toBe(false);
    expect(cardComplete(words(good).join(' '))).toBe(true);
    expect(cardComplete(symbols(good).slice(1).replace(/(.{4})/g, '$1-'))).toBe(false);
    expect(cardComplete(symbols(good))).toBe(true);
  });
});

describe('sizeCardFields', () => {
  const two = symbols(record(1, 2, 4));
  const twoB = words(record(3, 2, 4, 9)).join(' ');

  it('shrinks to the threshold with the good cards first, then never changes size', () => {
    let f = emptyCardFields();
    f = sizeCardFields(f, 0, 'abc');
    expect(f).toEqual({ texts: ['abc', '', ''], sized: false });
    f = sizeCardFields(f, 1, two);
    expect(f).toEqual({ texts: [two, ''], sized: true });
    f = sizeCardFields(f, 1, 'zzz');
    expect(f).toEqual({ texts: [two, 'zzz'], sized: true });
  });

  it('grows to a higher threshold keeping cards already typed', () => {
    let f = emptyCardFields();
    f = sizeCardFields(f, 2, 'junk');
    const five = symbols(record(1, 5, 6));
    f = sizeCardFields(f, 1, five);
    expect(f.texts).toEqual([five, '', '', '', '']);
  });

  it('keeps earlier good cards in order when a later one sizes the list', () => {
    // Field 0 holds a good card typed before: it cannot have sized (it would have), so simulate by text.
    const f = sizeCardFields({ texts: [twoB, '', ''], sized: false }, 2, two);
    expect(f.texts).toEqual([twoB, two]);
  });
});

describe('word suggestions', () => {
  it.each([
    ['a', ['aardvark', 'absurd', 'accrue', 'acme', 'adrift', 'adult', 'afflict', 'ahead']],
    ['A', ['Algol', 'Athens', 'Aztec', 'Apollo', 'Atlantic']],
    ['ab', ['absurd']],
    ['words ab', ['absurd']],
    ['absurd', []],
    ['ends in space ', []],
    ['', []],
  ])('for %j', (text, expected) => {
    expect(wordSuggestions(text)).toEqual(expected);
  });

  it('replaces the last run by the word and a space', () => {
    expect(applySuggestion('aardvark ab', 'absurd')).toBe('aardvark absurd ');
  });
});

describe('creation rules', () => {
  it.each([
    [{ k: 3, n: 5 }, 2, { k: 2, n: 2 }],
    [{ k: 3, n: 5 }, 10, { k: 3, n: 10 }],
    [{ k: 9, n: 10 }, 4, { k: 4, n: 4 }],
  ])('choosing N from %j to %i gives %j', (counts, n, expected) => {
    expect(chooseN(counts, n)).toEqual(expected);
  });

  it('never lets K exceed N', () => {
    expect(chooseK({ k: 3, n: 5 }, 7)).toEqual({ k: 5, n: 5 });
    expect(chooseK({ k: 3, n: 5 }, 2)).toEqual({ k: 2, n: 5 });
  });

  it('counts the steps 01, 02, 03, and the calibration after the third as the third', () => {
    expect(['password', 'second', 'threshold', 'calibrating', 'shares', 'done'].map((s) => stepCounter(s as never))).toEqual([
      '01', '02', '03', '03', '03', '03',
    ]);
  });

  it.each([
    ['short', [false, false, false]],
    ['fourteen chars', [true, false, true]],
    ['abcdefghijklm7', [true, true, false]],
    ['ßßßßßßßßßßßßßß', [true, false, true]],
  ])('lights the hints for %j', (pw, lit) => {
    expect(passwordHints(pw).map((h) => h.on)).toEqual(lit);
  });

  it.each([
    ['', '', { enable: false, skip: true }],
    ['x', '', { enable: false, skip: false }],
    ['x', 'x', { enable: true, skip: true }],
  ])('second password %j / %j', (a, b, expected) => {
    expect(secondChoices(a, b)).toEqual(expected);
  });
});
