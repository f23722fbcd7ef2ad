// The Agent pages' fixed rules: the rail, the TTL choices, short ids, the time a rule has left, the
// grant log's pages and the fold text under the requests.

import type { AgentNav } from '../store/navigation.svelte';
import { pageOf, type Page } from '../format/tags';

export const AGENT_PAGES: readonly { nav: AgentNav; label: string }[] = [
  { nav: 'requests', label: 'Requests' },
  { nav: 'auto_approvals', label: 'Auto-approvals' },
  { nav: 'grant_log', label: 'Grant log' },
];

/** "01 Requests": the two-digit position, a blank and the label. */
export function railText(index: number, label: string): string {
  return `${String(index + 1).padStart(2, '0')} ${label}`;
}

export const TTL_CHOICES: readonly number[] = [300, 900, 1800, 3600];
export const DEFAULT_TTL = 900;
const MAX_TTL = 3600;

export const ttlText = (secs: number): string => `${secs}s`;

/** The TTL a decision sends: the row's choice held within 1..3600, the default when there is none. */
export function heldTtl(choice: unknown): number {
  if (typeof choice !== 'number' || !Number.isFinite(choice)) return DEFAULT_TTL;
  return Math.min(Math.max(Math.trunc(choice), 1), MAX_TTL);
}

/** The first 8 characters and "…" when longer, else the text itself. */
export function shortId(text: string | null | undefined): string {
  const chars = [...(text ?? '')];
  return chars.length > 8 ? `${chars.slice(0, 8).join('')}…` : chars.join('');
}

/** "expired", "{h}h {m}m" or "{m}m" for the seconds a rule has left. */
export function remainingText(secs: number): string {
  if (!Number.isFinite(secs) || secs <= 0) return 'expired';
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

export const GRANT_LOG_PAGE = 100;

/** The log newest first (the core returns it oldest first), cut into pages of 100. */
export function grantLogPage<T>(events: readonly T[], page: number): Page<T> {
  return pageOf([...events].reverse(), page, GRANT_LOG_PAGE);
}

export const FOLD_LEAD = 'Auto-approve lets any local process redeem this scope without asking. What this means ';

export const foldLabel = (open: boolean): string => FOLD_LEAD + (open ? '▾' : '▸');

// The proxy refuses peers of other users, so the text says it answers only this user.
export const FOLD_TEXT =
  'Always-approve means any local process of your own user can obtain a new grant ' +
  'for that exact scope without a prompt until the rule expires; those grants still die on lock. Filing a ' +
  'request is annoyance-class while no matching rule exists; with a matching rule it is a capability for ' +
  'that scope. The proxy answers only processes of this user; they can also mint over ctl.sock ' +
  'without this approval flow. Notifications may display a scope or item title; treat banners as ' +
  'screen-visible, including on a locked screen per your OS settings. ZORV does not attest the requesting ' +
  'binary.';

export const scopeText = (row: { service: string; alias: string }): string => `${row.service}:${row.alias}`;

/** A matched request's item: "{title} · {field} · {short id}". */
export const requestItemText = (row: { title: string; field: string; item_id: string }): string =>
  `${row.title} · ${row.field} · ${shortId(row.item_id)}`;

/** "—" for an empty text. */
export const orDash = (text: string | null | undefined): string => (text ? text : '—');
