// Item kinds and the fixed vocabularies every screen shares.

import type { ItemKind } from '../api/types';
import { plural } from './text';

/**
 * Each kind with its label (a heading or a field), the plural the sidebar files it under, and the noun a
 * count of it reads with in a sentence ("1 login", "5 credit cards").
 */
export const KINDS: readonly { kind: ItemKind; label: string; plural: string; one: string; many: string }[] = [
  { kind: 'login', label: 'Login', plural: 'Logins', one: 'login', many: 'logins' },
  { kind: 'api_key', label: 'API key', plural: 'API keys', one: 'API key', many: 'API keys' },
  { kind: 'ssh_key', label: 'SSH key', plural: 'SSH', one: 'SSH key', many: 'SSH keys' },
  { kind: 'gpg_key', label: 'GPG key', plural: 'GPG', one: 'GPG key', many: 'GPG keys' },
  { kind: 'note', label: 'Note', plural: 'Notes', one: 'note', many: 'notes' },
  { kind: 'two_factor_codes', label: 'Backup codes', plural: 'Backup codes', one: 'set of backup codes', many: 'sets of backup codes' },
  { kind: 'env', label: 'Env', plural: 'Env', one: 'env file', many: 'env files' },
  { kind: 'credit_card', label: 'Credit card', plural: 'Cards', one: 'credit card', many: 'credit cards' },
  { kind: 'database', label: 'Database', plural: 'Databases', one: 'database', many: 'databases' },
  { kind: 'email_smtp', label: 'Email / SMTP', plural: 'Email / SMTP', one: 'email account', many: 'email accounts' },
  { kind: 'vpn', label: 'VPN', plural: 'VPN', one: 'VPN', many: 'VPNs' },
  { kind: 'registry', label: 'Registry', plural: 'Registries', one: 'registry', many: 'registries' },
  { kind: 'wifi', label: 'Wi-Fi', plural: 'Wi-Fi', one: 'Wi-Fi network', many: 'Wi-Fi networks' },
  { kind: 'authenticator', label: 'Authenticator', plural: 'Authenticators', one: 'authenticator', many: 'authenticators' },
];

export const ITEM_KINDS: readonly ItemKind[] = KINDS.map((k) => k.kind);
export const KEYS_LABEL = 'SSH/GPG';
export const ALL_LABEL = 'All';

export function kindLabel(kind: string): string {
  return KINDS.find((k) => k.kind === kind)?.label ?? kind;
}

/** A count of items of one kind, as a sentence says it: "1 login", "250,000 credit cards". */
export function kindCount(kind: string, n: number): string {
  const k = KINDS.find((entry) => entry.kind === kind);
  return k ? plural(n, k.one, k.many) : plural(n, 'item', 'items');
}

export function kindPlural(kind: string): string {
  if (kind === 'keys') return KEYS_LABEL;
  if (kind === 'all') return ALL_LABEL;
  return KINDS.find((k) => k.kind === kind)?.plural ?? kind;
}

/** Kinds that carry an expiry date and get a health audit. */
export const EXPIRY_KINDS: ReadonlySet<string> = new Set([
  'login',
  'api_key',
  'ssh_key',
  'gpg_key',
  'credit_card',
  'database',
  'email_smtp',
  'vpn',
  'registry',
  'wifi',
]);

export const MASKS = {
  secret: '••••••••••••',
  backupCode: '•••• •••• ••••',
  totp6: '••••••',
  totp8: '••••••••',
} as const;

/**
 * Text made only of the dots a mask is drawn with: what is left of a mask after an edit, never a value
 * the user meant to store.
 */
export function isMaskText(text: string): boolean {
  return /^•+$/.test(text);
}

/** The mask of a card number: its last four digits after four dots, or four dots alone. */
export function cardMask(lastFour: string | null | undefined): string {
  return lastFour ? `•••• ${lastFour}` : '••••';
}

export const MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'] as const;
export const WEEKDAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'] as const;

export const STRENGTH_WORDS = ['Very weak', 'Very weak', 'Weak', 'Fair', 'Strong'] as const;

export const AUTO_LOCK_CHOICES: readonly { secs: number; label: string }[] = [
  { secs: 300, label: '5 minutes (default)' },
  { secs: 600, label: '10 minutes' },
  { secs: 900, label: '15 minutes' },
  { secs: 1800, label: '30 minutes' },
  { secs: 3600, label: '60 minutes' },
  { secs: 0, label: 'Never' },
];

export const DB_FORMAT_LABELS: Readonly<Record<string, string>> = {
  db_postgresql: 'postgresql://',
  db_jdbc: 'JDBC',
  db_prisma: 'Prisma',
  db_mysql: 'mysql://',
  db_mongodb: 'mongodb://',
  db_redis: 'redis://',
};

export const DB_DIALECTS = ['postgresql', 'mysql', 'mongodb', 'redis', 'other'] as const;

export const DB_FORMATS_BY_DIALECT: Readonly<Record<(typeof DB_DIALECTS)[number], readonly string[]>> = {
  postgresql: ['db_postgresql', 'db_jdbc', 'db_prisma'],
  mysql: ['db_mysql'],
  mongodb: ['db_mongodb'],
  redis: ['db_redis'],
  other: ['db_postgresql', 'db_jdbc', 'db_prisma', 'db_mysql', 'db_mongodb', 'db_redis'],
};

/** The sidebar's kind groups, in order, with the kinds each filters. */
export const KIND_GROUPS: readonly { id: string; label: string; kinds: readonly ItemKind[] }[] = [
  {
    id: 'credentials',
    label: 'Credentials',
    kinds: ['login', 'api_key', 'ssh_key', 'gpg_key', 'credit_card', 'authenticator'],
  },
  { id: 'infrastructure', label: 'Infrastructure', kinds: ['env', 'database', 'email_smtp', 'vpn', 'registry', 'wifi'] },
  { id: 'data', label: 'Data', kinds: ['note', 'two_factor_codes'] },
];

export const KIND_GROUP_IDS: readonly string[] = KIND_GROUPS.map((g) => g.id);

/** Whether an item of `kind` passes the sidebar filter. */
export function kindFilterPasses(filter: string, kind: string): boolean {
  if (filter === 'all') return true;
  if (filter === 'keys') return kind === 'ssh_key' || kind === 'gpg_key';
  const group = KIND_GROUPS.find((g) => g.id === filter);
  if (group) return (group.kinds as readonly string[]).includes(kind);
  return filter === kind;
}

/** The kind a new item gets under the current filter. */
export function kindForNewItem(filter: string): ItemKind {
  if (filter === 'keys') return 'ssh_key';
  const group = KIND_GROUPS.find((g) => g.id === filter);
  if (group) return group.kinds[0];
  return (ITEM_KINDS as readonly string[]).includes(filter) ? (filter as ItemKind) : 'login';
}
