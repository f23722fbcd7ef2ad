// The .env text: reading pasted and imported files, and writing exactly what the program's own
// renderer writes, so a copy made here and one made by the program source to the same values.

import { trimWhiteSpace } from '../format/text';

export interface EnvEntry {
  key: string;
  value: string;
  isSecret: boolean;
}

export interface ParsedEnv {
  entries: EnvEntry[];
  notes: string;
}

const ASSIGNMENT = /^(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*(?:=|:)\s*(.*)$/s;
const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const BARE = /^[A-Za-z0-9_.,+@%-]+$/;
const DQ_ESCAPED = /\\([\\"$`])/g;

/** A variable name a shell can take; other names cannot be written as an assignment. */
export function isEnvName(name: string): boolean {
  return ENV_NAME.test(name);
}

/** The index of the first double quote after `from` that no backslash escapes, or -1. */
function closingQuote(text: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === '\\') i += 1;
    else if (text[i] === '"') return i;
  }
  return -1;
}

function unquote(raw: string): string {
  if (raw.length >= 2 && raw[0] === raw[raw.length - 1] && (raw[0] === '"' || raw[0] === "'")) {
    const inner = raw.slice(1, -1);
    return raw[0] === '"' ? inner.replace(DQ_ESCAPED, '$1') : inner;
  }
  return raw;
}

export function parseEnvText(text: string): ParsedEnv {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const entries: EnvEntry[] = [];
  const notes: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (line === '') continue;
    if (line.startsWith('#')) {
      if (entries.length === 0) {
        const rest = line.slice(1).replace(/^\s/, '').trim();
        if (rest !== '') notes.push(rest);
      }
      continue;
    }
    const m = ASSIGNMENT.exec(line);
    if (!m) continue;
    let raw = m[2].trim();
    if (raw.startsWith('"') && closingQuote(raw, 1) < 0) {
      // A double-quoted value that runs over several lines (a key, a certificate) ends at its closing quote.
      let joined = raw;
      let end = i;
      let close = -1;
      while (close < 0 && end + 1 < lines.length) {
        end += 1;
        joined += '\n' + lines[end];
        close = closingQuote(joined, 1);
      }
      if (close >= 0) {
        raw = joined.slice(0, close + 1) + joined.slice(close + 1).trimEnd();
        i = end;
      }
    } else if (!raw.startsWith('"') && !raw.startsWith("'")) {
      raw = raw.replace(/\s#.*$/s, '').trim();
    }
    entries.push({ key: m[1], value: unquote(raw), isSecret: true });
  }
  return { entries, notes: notes.join('\n') };
}

/**
 * Bare only when every character is safe in a shell word; otherwise double-quoted with the four
 * characters a shell still reads inside double quotes escaped.
 */
export function formatEnvValue(value: string): string {
  if (BARE.test(value)) return value;
  return `"${value.replace(/[\\"$`]/g, '\\$&')}"`;
}

/** The names a .env text leaves out: every non-blank name a shell cannot take, once each, in order. */
export function namesLeftOutOfEnv(names: readonly string[]): string[] {
  const out: string[] = [];
  for (const name of names) {
    if (name.trim() !== '' && !isEnvName(name) && !out.includes(name)) out.push(name);
  }
  return out;
}

/** What the page says beside a .env copy that leaves names out; null when it leaves none out. */
export function leftOutOfEnvText(names: readonly string[]): string | null {
  const out = namesLeftOutOfEnv(names);
  if (out.length === 0) return null;
  const list = out.map((n) => `"${n}"`).join(', ');
  return out.length === 1
    ? `Left out of a .env copy: ${list} is not a variable name a .env file can hold.`
    : `Left out of a .env copy: ${list} are not variable names a .env file can hold.`;
}

export function formatEnvText(entries: readonly { key: string; value: string }[], notes: string): string {
  let out = '';
  if (trimWhiteSpace(notes) !== '') {
    for (const line of notes.split('\n')) {
      const piece = trimWhiteSpace(line);
      if (piece !== '') out += `# ${piece}\n`;
    }
    out += '\n';
  }
  for (const { key, value } of entries) {
    if (isEnvName(key)) out += `${key}=${formatEnvValue(value)}\n`;
  }
  return out;
}

export function looksLikeEnv(text: string): boolean {
  const n = parseEnvText(text).entries.length;
  return n >= 2 || (n === 1 && /[\r\n]/.test(text));
}
