// The token workbench's pure rules: claim values and their times, expiry tones and texts, the
// status lines, and the jwt and json highlighters. Every value here becomes text; nothing is markup.

export const OFFLINE_ALGS = ['HS256', 'HS384', 'HS512', 'EdDSA'] as const;

export function isOfflineAlg(alg: string): boolean {
  return (OFFLINE_ALGS as readonly string[]).includes(alg);
}

export function isAsymmetricAlg(alg: string): boolean {
  return alg === 'EdDSA' || alg.startsWith('RS') || alg.startsWith('ES') || alg.startsWith('PS');
}

export const DEFAULT_JOSE_OBJECT = { alg: 'HS256', typ: 'JWT' };
export const DEFAULT_PAYLOAD_OBJECT = { sub: 'zorv-demo', role: 'operator', scope: 'local', iat: 1700000000 };
export const DEFAULT_JOSE = JSON.stringify(DEFAULT_JOSE_OBJECT, null, 2);
export const DEFAULT_PAYLOAD = JSON.stringify(DEFAULT_PAYLOAD_OBJECT, null, 2);
/** Used only by "Generate example": a fixed demonstration secret, never a real one. */
export const DEMO_SECRET = 'zorv-local-demo-key-secret';

export function examplePayload(nowSecs: number): string {
  return JSON.stringify({ ...DEFAULT_PAYLOAD_OBJECT, iat: Math.trunc(nowSecs) - 60 }, null, 2);
}

export const FORMAT_LABELS: Record<string, string> = {
  jwt: 'JWT',
  ssh: 'SSH',
  x509: 'X.509',
  hash: 'HASH',
  base64: 'BASE64',
  unknown: 'UNKNOWN',
};

export function formatLabel(format: string): string {
  return FORMAT_LABELS[format] ?? format.toUpperCase();
}

export const CLAIM_DESCRIPTIONS: Record<string, string> = {
  alg: 'Signing algorithm',
  typ: 'Token type',
  cty: 'Content type',
  kid: 'Key id',
  enc: 'Encryption algorithm',
  zip: 'Compression',
  iss: 'Issuer',
  sub: 'Subject',
  aud: 'Audience',
  exp: 'Expiration time',
  nbf: 'Not valid before',
  iat: 'Issued at',
  jti: 'JWT id',
};

/** A positive finite number, or a text whose number value is one, truncated; else null. */
export function claimNumber(v: unknown): number | null {
  let n: number;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
  else return null;
  if (!Number.isFinite(n) || !(n > 0)) return null;
  return Math.trunc(n);
}

export type ExpiryTone = 'expired' | 'soon' | 'valid';
export type PillTone = ExpiryTone | 'warn';
export interface Pill {
  tone: PillTone;
  text: string;
}

const MONTH_SECS = 2592000;
const DAY_SECS = 86400;

export function expiryTone(t: number, now: number): ExpiryTone {
  if (t < now) return 'expired';
  if (t - now <= MONTH_SECS) return 'soon';
  return 'valid';
}

export function expiryText(t: number, now: number): string {
  const tone = expiryTone(t, now);
  if (tone === 'expired') return 'EXPIRED';
  if (tone === 'valid') return 'VALID';
  const days = Math.max(1, Math.ceil((t - now) / DAY_SECS));
  return days === 1 ? 'EXPIRES IN 1 DAY' : `EXPIRES IN ${days} DAYS`;
}

export function expiryPill(t: number, now: number): Pill {
  return { tone: expiryTone(t, now), text: expiryText(t, now) };
}

/** The pill of a decoded payload: its expiry, else a time in the future, else none. */
export function payloadPill(payload: unknown, now: number): Pill | null {
  if (!isObject(payload)) return null;
  if ('exp' in payload) {
    const exp = claimNumber(payload.exp);
    if (exp !== null) return expiryPill(exp, now);
  }
  const iat = claimNumber(payload.iat);
  if (iat !== null && iat > now) return { tone: 'warn', text: 'ISSUED IN THE FUTURE' };
  const nbf = claimNumber(payload.nbf);
  if (nbf !== null && nbf > now) return { tone: 'warn', text: 'NOT YET VALID' };
  return null;
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A claim's value as text: "—" for null, text as is, numbers and booleans as text, else compact JSON. */
export function claimValueText(v: unknown): string {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

const TIME_CLAIMS = ['exp', 'nbf', 'iat'];

/** The UTC time of a numeric exp, nbf or iat, ISO 8601 without fractions of a second. */
export function claimTime(key: string, v: unknown): string | null {
  if (!TIME_CLAIMS.includes(key)) return null;
  const n = claimNumber(v);
  if (n === null) return null;
  const d = new Date(n * 1000);
  if (Number.isNaN(d.getTime())) return null;
  return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function claimWarning(key: string, v: unknown, now: number | null): string | null {
  if (now === null) return null;
  const n = TIME_CLAIMS.includes(key) ? claimNumber(v) : null;
  if (n === null) return null;
  if (key === 'iat' && n > now) return 'Issued in the future';
  if (key === 'nbf' && n > now) return 'Not yet valid';
  if (key === 'exp' && n < now) return 'Expired';
  return null;
}

/** The expiry pill of a certificate date (YYYY-MM-DDTHH:MM:SSZ), when it parses. */
export function datePill(text: string, now: number): Pill | null {
  const ms = Date.parse(text);
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/.test(text) || Number.isNaN(ms)) return null;
  return expiryPill(Math.trunc(ms / 1000), now);
}

export function hashPill(strength: string): Pill {
  const tone: PillTone = strength === 'strong' ? 'valid' : strength === 'weak' || strength === 'legacy' ? 'expired' : 'soon';
  return { tone, text: strength.toUpperCase() };
}

export type StatusMark = 'good' | 'bad';

/** A status's line, followed by the algorithm when there is one; null for a status without a line. */
function statusText(texts: Record<string, string>, status: string, algorithm: string): string | null {
  const text = texts[status];
  if (text === undefined) return null;
  return algorithm ? `${text} · ${algorithm}` : text;
}

export function verifyLine(status: string, algorithm: string): { text: string; mark: StatusMark | null } | null {
  const texts: Record<string, string> = {
    valid: 'Signature verified',
    invalid: 'Signature invalid',
    unsupported: 'Offline check covers HMAC (HS256 / HS384 / HS512) and EdDSA only',
    need_key: 'Enter a secret or public key to verify',
    malformed: 'Not a compact JWT',
  };
  const text = statusText(texts, status, algorithm);
  if (text === null) return null;
  return { text, mark: status === 'valid' ? 'good' : status === 'invalid' ? 'bad' : null };
}

export function encodeLine(status: string, algorithm: string): { text: string; mark: StatusMark } | null {
  const texts: Record<string, string> = {
    ok: 'Encoded',
    invalid_json: 'JOSE or payload is not valid JSON',
    unsupported: 'Algorithm not signable offline (HS* / EdDSA only)',
    need_key: 'Enter a secret or private key',
    bad_key: 'Key does not match the algorithm / format',
  };
  const text = statusText(texts, status, algorithm);
  if (text === null) return null;
  return { text, mark: status === 'ok' ? 'good' : 'bad' };
}

/** The key format after a token or algorithm choice: asymmetric leaves "secret" for "pem", symmetric the reverse. */
export function keyFormatFor(alg: string, format: string): string {
  if (isAsymmetricAlg(alg)) return format === 'secret' ? 'pem' : format;
  return format === 'pem' ? 'secret' : format;
}

/** The encoder's JOSE text after choosing an algorithm. */
export function joseWithAlg(jose: string, alg: string): string {
  try {
    const parsed: unknown = JSON.parse(jose);
    if (isObject(parsed)) return JSON.stringify({ ...parsed, alg }, null, 2);
  } catch {
    // not JSON: start again
  }
  return JSON.stringify({ alg, typ: 'JWT' }, null, 2);
}

/** The algorithm a JOSE text names, or HS256 when it names none. */
export function joseAlg(jose: string): string {
  try {
    const parsed: unknown = JSON.parse(jose);
    if (isObject(parsed) && typeof parsed.alg === 'string') return parsed.alg;
  } catch {
    // fall through
  }
  return 'HS256';
}

// ---- highlighting ----

export type TokenClass =
  | 'jwt-header'
  | 'jwt-payload'
  | 'jwt-signature'
  | 'jwt-dot'
  | 'plain'
  | 'ws'
  | 'key'
  | 'string'
  | 'number'
  | 'literal'
  | 'punct';

export interface Piece {
  text: string;
  cls: TokenClass;
}

export function highlightJwt(text: string): Piece[] {
  const first = text.indexOf('.');
  if (first < 0) return text ? [{ text, cls: 'plain' }] : [];
  const second = text.indexOf('.', first + 1);
  if (second < 0) {
    return [
      { text: text.slice(0, first), cls: 'jwt-header' },
      { text: '.', cls: 'jwt-dot' },
      { text: text.slice(first + 1), cls: 'jwt-payload' },
    ].filter((p) => p.text !== '') as Piece[];
  }
  return (
    [
      { text: text.slice(0, first), cls: 'jwt-header' },
      { text: '.', cls: 'jwt-dot' },
      { text: text.slice(first + 1, second), cls: 'jwt-payload' },
      { text: '.', cls: 'jwt-dot' },
      { text: text.slice(second + 1), cls: 'jwt-signature' },
    ] as Piece[]
  ).filter((p) => p.text !== '');
}

const WS = new Set([' ', '\t', '\r', '\n']);
const NUMBER_START = /[-0-9]/;
const NUMBER_PART = /[0-9.eE+-]/;

export function highlightJson(text: string): Piece[] {
  const out: Piece[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (WS.has(c)) {
      let j = i;
      while (j < text.length && WS.has(text[j])) j++;
      out.push({ text: text.slice(i, j), cls: 'ws' });
      i = j;
    } else if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      j = Math.min(j + 1, text.length);
      let k = j;
      while (k < text.length && WS.has(text[k])) k++;
      out.push({ text: text.slice(i, j), cls: text[k] === ':' ? 'key' : 'string' });
      i = j;
    } else if (NUMBER_START.test(c)) {
      let j = i + 1;
      while (j < text.length && NUMBER_PART.test(text[j])) j++;
      out.push({ text: text.slice(i, j), cls: 'number' });
      i = j;
    } else {
      const word = ['true', 'false', 'null'].find((w) => text.startsWith(w, i));
      if (word) {
        out.push({ text: word, cls: 'literal' });
        i += word.length;
      } else {
        out.push({ text: c, cls: '{}[]:,'.includes(c) ? 'punct' : 'plain' });
        i += 1;
      }
    }
  }
  return out;
}
