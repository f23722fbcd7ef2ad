// The key generator's settings and the page's own entropy estimate. The estimate only drives the meter
// and the enabled state: what the program generates is decided by the program.

export interface PasswordSettings {
  length: number;
  uppercase: boolean;
  lowercase: boolean;
  digits: boolean;
  symbols: boolean;
  extended: boolean;
  excludeLookalikes: boolean;
  hexOnly: boolean;
  guaranteeGroups: boolean;
  include: string;
  exclude: string;
}

export interface GeneratorSettings {
  mode: 'password' | 'passphrase';
  password: PasswordSettings;
  // Kept for a passphrase mode that does not exist yet.
  words: number;
  separator: string;
  caseMode: string;
  injectNumber: boolean;
  injectSymbol: boolean;
  batch: number;
}

export function defaultGeneratorSettings(): GeneratorSettings {
  return {
    mode: 'password',
    password: {
      length: 32,
      uppercase: true,
      lowercase: true,
      digits: true,
      symbols: true,
      extended: false,
      excludeLookalikes: true,
      hexOnly: false,
      guaranteeGroups: true,
      include: '',
      exclude: '',
    },
    words: 6,
    separator: 'hyphen',
    caseMode: 'lower',
    injectNumber: false,
    injectSymbol: false,
    batch: 1,
  };
}

export const CLASS_SETS = {
  uppercase: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
  lowercase: 'abcdefghijklmnopqrstuvwxyz',
  digits: '0123456789',
  symbols: '!#$%&()*+,-./:;<=>?@[]^_{|}~',
  extended: '`\'"\\¡¢£¤¥¦§©«¬®°±µ¶»¿×÷',
} as const;
export const HEX_SET = '0123456789abcdef';
export const LOOKALIKES = '0Ol1I|';
const CLASS_ORDER = ['uppercase', 'lowercase', 'digits', 'symbols', 'extended'] as const;

function clampNumber(value: unknown, fallback: number, min: number, max: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export const clampLength = (value: unknown): number => clampNumber(value, 32, 8, 128);
export const clampBatch = (value: unknown): number => clampNumber(value, 1, 1, 20);

export function alphabet(p: PasswordSettings): string[] {
  const chosen = p.hexOnly ? HEX_SET : CLASS_ORDER.filter((c) => p[c]).map((c) => CLASS_SETS[c]).join('');
  const chars: string[] = [];
  for (const c of chosen + p.include) if (!chars.includes(c)) chars.push(c);
  return chars.filter((c) => !(p.excludeLookalikes && LOOKALIKES.includes(c)) && !p.exclude.includes(c));
}

export function groupCount(p: PasswordSettings, chars: readonly string[] = alphabet(p)): number {
  if (p.hexOnly) return chars.length > 0 ? 1 : 0;
  return CLASS_ORDER.filter((c) => p[c] && chars.some((ch) => CLASS_SETS[c].includes(ch))).length;
}

export function canGenerate(p: PasswordSettings): boolean {
  const chars = alphabet(p);
  return chars.length > 0 && (!p.guaranteeGroups || clampLength(p.length) >= groupCount(p, chars));
}

export function entropyBits(s: GeneratorSettings): number {
  if (s.mode !== 'password') return 0;
  const size = alphabet(s.password).length;
  return size <= 1 ? 0 : clampLength(s.password.length) * Math.log2(size);
}

export function entropyGrade(bits: number): string {
  if (bits < 40) return 'INSUFFICIENT';
  if (bits < 60) return 'MODERATE';
  if (bits < 80) return 'STRONG';
  if (bits < 128) return 'HIGH';
  return 'MAXIMUM CRITICAL GRADE';
}

export const entropyFill = (bits: number): number => Math.min(1, bits / 128);

export const entropyText = (bits: number): string =>
  `ENTROPY: ${bits.toFixed(1)} BITS // QUALITY: ${entropyGrade(bits)}`;

/** The `request` argument of `generate_secret`. */
export function generateRequest(s: GeneratorSettings) {
  const p = s.password;
  return {
    mode: 'password',
    length: clampLength(p.length),
    uppercase: p.uppercase,
    lowercase: p.lowercase,
    digits: p.digits,
    symbols: p.symbols,
    extended: p.extended,
    exclude_lookalikes: p.excludeLookalikes,
    hex_only: p.hexOnly,
    guarantee_groups: p.guaranteeGroups,
    include: p.include,
    exclude: p.exclude,
    count: clampBatch(s.batch),
  };
}
