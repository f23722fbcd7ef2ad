import { describe, expect, it } from 'vitest';
import * as t from '../../src/format/tokens';

const NOW = 1_800_000_000;
const DAY = 86400;

describe('expiry tones and texts', () => {
  it.each([
    [NOW - 1, 'expired', 'EXPIRED'],
    [NOW, 'soon', 'EXPIRES IN 1 DAY'],
    [NOW + 1, 'soon', 'EXPIRES IN 1 DAY'],
    [NOW + DAY, 'soon', 'EXPIRES IN 1 DAY'],
    [NOW + DAY + 1, 'soon', 'EXPIRES IN 2 DAYS'],
    [NOW + 10 * DAY, 'soon', 'EXPIRES IN 10 DAYS'],
    [NOW + 2592000, 'soon', 'EXPIRES IN 30 DAYS'],
    [NOW + 2592001, 'valid', 'VALID'],
    [NOW + 31 * DAY, 'valid', 'VALID'],
  ])('%i', (when, tone, text) => {
    expect(t.expiryTone(when, NOW)).toBe(tone);
    expect(t.expiryText(when, NOW)).toBe(text);
  });
});

describe('claims', () => {
  it.each([
    [5, 5],
    [5.9, 5],
    ['17', 17],
    [' 3.5 ', 3],
    [0, null],
    [-1, null],
    ['', null],
    ['abc', null],
    [Infinity, null],
    [true, null],
    [null, null],
  ])('numeric value of %s', (v, want) => {
    expect(t.claimNumber(v)).toBe(want);
  });

  it.each([
    [null, '—'],
    ['text', 'text'],
    [12, '12'],
    [false, 'false'],
    [['a', 1], '["a",1]'],
    [{ b: { c: 1 } }, '{"b":{"c":1}}'],
  ])('value text of %j', (v, want) => {
    expect(t.claimValueText(v)).toBe(want);
  });

  it('shows times of exp, nbf and iat in UTC and warns against now', () => {
    expect(t.claimTime('exp', 1700000000.7)).toBe('2023-11-14T22:13:20Z');
    expect(t.claimTime('iat', '1700000000')).toBe('2023-11-14T22:13:20Z');
    expect(t.claimTime('sub', 1700000000)).toBeNull();
    expect(t.claimTime('exp', 'soon')).toBeNull();
    expect(t.claimWarning('iat', NOW + 1, NOW)).toBe('Issued in the future');
    expect(t.claimWarning('nbf', NOW + 1, NOW)).toBe('Not yet valid');
    expect(t.claimWarning('exp', NOW - 1, NOW)).toBe('Expired');
    expect(t.claimWarning('exp', NOW, NOW)).toBeNull();
    expect(t.claimWarning('exp', NOW - 1, null)).toBeNull();
  });

  it.each([
    [{ exp: NOW + 10 * DAY }, { tone: 'soon', text: 'EXPIRES IN 10 DAYS' }],
    [{ exp: NOW + 31 * DAY, iat: NOW + 5 }, { tone: 'valid', text: 'VALID' }],
    [{ exp: 'never', iat: NOW + 5 }, { tone: 'warn', text: 'ISSUED IN THE FUTURE' }],
    [{ nbf: NOW + 5 }, { tone: 'warn', text: 'NOT YET VALID' }],
    [{ iat: NOW - 5 }, null],
    [[1], null],
  ])('payload pill of %j', (payload, want) => {
    expect(t.payloadPill(payload, NOW)).toEqual(want);
  });

  it.each([
    ['strong', 'valid', 'STRONG'],
    ['weak', 'expired', 'WEAK'],
    ['legacy', 'expired', 'LEGACY'],
    ['moderate', 'soon', 'MODERATE'],
    ['raw', 'soon', 'RAW'],
  ])('hash pill of %s', (strength, tone, text) => {
    expect(t.hashPill(strength)).toEqual({ tone, text });
  });
});

describe('algorithms and key formats', () => {
  it.each([
    ['RS256', 'secret', 'pem'],
    ['ES384', 'secret', 'pem'],
    ['EdDSA', 'jwk', 'jwk'],
    ['HS256', 'pem', 'secret'],
    ['HS512', 'jwk', 'jwk'],
  ])('%s from %s gives %s', (alg, from, to) => {
    expect(t.keyFormatFor(alg, from)).toBe(to);
  });

  it('rewrites the JOSE for a chosen algorithm', () => {
    expect(t.joseWithAlg('not json', 'HS384')).toBe('{\n  "alg": "HS384",\n  "typ": "JWT"\n}');
    expect(t.joseWithAlg('{"kid":"a","alg":"HS256"}', 'EdDSA')).toBe('{\n  "kid": "a",\n  "alg": "EdDSA"\n}');
    expect(t.joseWithAlg('[1]', 'HS512')).toBe('{\n  "alg": "HS512",\n  "typ": "JWT"\n}');
    expect(t.joseAlg('{"alg":"HS512"}')).toBe('HS512');
    expect(t.joseAlg('{"typ":"JWT"}')).toBe('HS256');
  });

  it('has a 26-character demo secret of lower-case words', () => {
    expect(t.DEMO_SECRET).toMatch(/^[a-z]+(-[a-z]+)+$/);
    expect(t.DEMO_SECRET).toHaveLength(26);
  });

  it.each([
    ['valid', 'HS256', 'Signature verified · HS256', 'good'],
    ['invalid', '', 'Signature invalid', 'bad'],
    ['need_key', 'EdDSA', 'Enter a secret or public key to verify · EdDSA', null],
    ['malformed', '', 'Not a compact JWT', null],
  ])('verify line of %s', (status, alg, text, mark) => {
    expect(t.verifyLine(status, alg)).toEqual({ text, mark });
  });

  it('has no verify or encode line for an unknown status', () => {
    expect(t.verifyLine('other', 'HS256')).toBeNull();
    expect(t.encodeLine('other', '')).toBeNull();
    expect(t.encodeLine('bad_key', 'EdDSA')).toEqual({ text: 'Key does not match the algorithm / format · EdDSA', mark: 'bad' });
  });
});

describe('highlighters', () => {
  const classes = (pieces: t.Piece[]) => pieces.map((p) => `${p.cls}:${p.text}`);

  it.each([
    ['aaa.bbb.ccc', ['jwt-header:aaa', 'jwt-dot:.', 'jwt-payload:bbb', 'jwt-dot:.', 'jwt-signature:ccc']],
    ['aaa.bbb.ccc.ddd', ['jwt-header:aaa', 'jwt-dot:.', 'jwt-payload:bbb', 'jwt-dot:.', 'jwt-signature:ccc.ddd']],
    ['aaa.bbb', ['jwt-header:aaa', 'jwt-dot:.', 'jwt-payload:bbb']],
    ['aaa', ['plain:aaa']],
    ['', []],
  ])('jwt %s', (text, want) => {
    expect(classes(t.highlightJwt(text))).toEqual(want);
  });

  it.each([
    ['{"a": 1}', ['punct:{', 'key:"a"', 'punct::', 'ws: ', 'number:1', 'punct:}']],
    ['"k" :"v"', ['key:"k"', 'ws: ', 'punct::', 'string:"v"']],
    ['["a\\"b", -1.5e+3, true, null]', ['punct:[', 'string:"a\\"b"', 'punct:,', 'ws: ', 'number:-1.5e+3', 'punct:,', 'ws: ', 'literal:true', 'punct:,', 'ws: ', 'literal:null', 'punct:]']],
    ['"open', ['string:"open']],
    ['x<', ['plain:x', 'plain:<']],
  ])('json %s', (text, want) => {
    expect(classes(t.highlightJson(text))).toEqual(want);
  });

  it('loses no character', () => {
    const text = '{"a":[1,2,{"b":"<img src=x onerror=alert(1)>"}]} trailing';
    expect(t.highlightJson(text).map((p) => p.text).join('')).toBe(text);
  });
});
