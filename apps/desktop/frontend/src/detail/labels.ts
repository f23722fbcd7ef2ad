// What the viewers call each field, and which fields each kind lists as rows.

import type { FieldView } from '../items';

const LABELS: Readonly<Record<string, string>> = {
  username: 'IDENTIFIER',
  password: 'SECRET_PASSPHRASE',
  url: 'TARGET_HOST / URL',
  totp: '2FA_TOTP',
  provider: 'SERVICE_PROVIDER',
  public_key: 'PUBLIC_KEY',
  secret_key: 'PRIVATE SECRET KEY',
  token: 'TOKEN',
  expires: 'EXPIRATION NOTE',
  type: 'KEY TYPE',
  private_key: 'PRIVATE KEY',
  label: 'KEY IDENTIFIER',
  cardholder_name: 'CARDHOLDER',
  card_number: 'CARD NUMBER',
  expiry_month: 'EXPIRY MONTH',
  expiry_year: 'EXPIRY YEAR',
  cvc: 'CVC',
  issuer: 'ISSUER',
  host: 'HOST',
  port: 'PORT',
  database_name: 'DATABASE',
  tls_mode: 'TLS MODE',
  account_name: 'ACCOUNT',
  incoming_server: 'INCOMING SERVER',
  incoming_port: 'INCOMING PORT',
  incoming_security: 'INCOMING SECURITY',
  outgoing_server: 'OUTGOING SERVER',
  outgoing_port: 'OUTGOING PORT',
  outgoing_security: 'OUTGOING SECURITY',
  endpoint: 'ENDPOINT',
  protocol: 'PROTOCOL',
  config: 'CONFIG',
  registry_url: 'REGISTRY URL',
  namespace: 'NAMESPACE',
  ssid: 'SSID',
  security: 'SECURITY',
  hidden: 'HIDDEN',
};

export const fieldLabel = (name: string): string => LABELS[name] ?? name;

const HIDDEN_BY_KIND: Readonly<Record<string, string>> = {
  note: 'body',
  api_key: 'environment',
  credit_card: 'card_last4',
  vpn: 'config',
};

/** The rows the viewer lists; env items show only the chosen environment (and the shared notes). */
export function listedFields(kind: string, fields: readonly FieldView[], inEnv: (f: FieldView) => boolean): FieldView[] {
  if (kind === 'authenticator') return [];
  return fields.filter((f) => {
    if (f.name === 'used') return false;
    if (HIDDEN_BY_KIND[kind] === f.name) return false;
    if (kind === 'two_factor_codes' && f.kind !== 'text') return false;
    if (kind === 'env' && f.name !== 'notes' && !inEnv(f)) return false;
    return true;
  });
}

export const textValue = (fields: readonly FieldView[], name: string): string =>
  fields.find((f) => f.name === name && f.kind === 'text')?.value ?? '';

/** The burned code numbers: the "used" field's whole numbers from 1, once each, in order. */
export function burnedNumbers(used: string): number[] {
  const out: number[] = [];
  for (const piece of used.split(',')) {
    const t = piece.trim();
    if (!/^\d+$/.test(t)) continue;
    const n = Number(t);
    if (n >= 1 && !out.includes(n)) out.push(n);
  }
  return out;
}

export function toggleBurned(burned: readonly number[], n: number): number[] {
  return burned.includes(n) ? burned.filter((b) => b !== n) : [...burned, n];
}
