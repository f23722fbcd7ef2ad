// The editable copy of an item: its rows, the per-kind templates, and the moves between kinds and
// API-key shapes. Pure logic; secrets typed here live only in the state and are wiped with it.

import type { ItemKind } from '../api/types';
import { utcDay } from '../format/dates';
import { ITEM_KINDS } from '../format/kinds';

export type FieldKind = 'text' | 'secret' | 'blob';
export type ApiKeyShape = 'token' | 'keypair';

export interface EditorField {
  /** Row identity for the view; never sent. */
  key: string;
  name: string;
  kind: FieldKind;
  /** Loaded from the stored item. */
  existing: boolean;
  text: string;
  /** The secret will be sent (new rows always; loaded rows once the user chose Replace). */
  replace: boolean;
  /** A value typed or generated, or revealed into the row by the user: never the stored one otherwise. */
  secret: string;
  branch: string;
  storedName: string;
  storedBranch: string;
  /** The text a loaded text row was stored with; '' for every other row. */
  storedText: string;
  /** Created by copying another environment. */
  seeded: boolean;
  secretBaseline: string;
}

export interface RemovedVariable {
  name: string;
  branch: string;
}

export interface ItemEditorState {
  kind: ItemKind;
  title: string;
  tags: string;
  fields: EditorField[];
  expiresAt: string;
  currentBranch: string;
  envRemoved: RemovedVariable[];
  apiKeyShape: ApiKeyShape;
}

/** A stored field as `get_item` lists it. */
export interface FieldView {
  kind: FieldKind;
  name: string;
  value?: string;
  branch?: string;
}

export interface ItemDetail {
  meta: {
    id: string;
    kind: string;
    title: string;
    tags: string[];
    created_at: number;
    modified_at: number;
    expires_at: number;
    version?: number;
  };
  fields: FieldView[];
}

// Each origin of a row gets its own key prefix, so a row never takes over another's identity.
export type RowOrigin = 'template' | 'loaded' | 'added' | 'seeded';
const PREFIX: Record<RowOrigin, string> = { template: 't', loaded: 'l', added: 'a', seeded: 'e' };
let rowCounter = 0;

export function rowKey(origin: RowOrigin): string {
  rowCounter += 1;
  return `${PREFIX[origin]}${rowCounter}`;
}

export function newRow(kind: FieldKind, name = '', origin: RowOrigin = 'added'): EditorField {
  return {
    key: rowKey(origin),
    name,
    kind,
    existing: false,
    text: '',
    replace: true,
    secret: '',
    branch: '',
    storedName: '',
    storedBranch: '',
    storedText: '',
    seeded: false,
    secretBaseline: '',
  };
}

type TemplateRow = readonly [name: string, kind: FieldKind, text?: string];

const S = 'secret' as const;
const T = 'text' as const;

const API_TOKEN: readonly TemplateRow[] = [['token', S], ['provider', T], ['environment', T]];
const API_KEYPAIR: readonly TemplateRow[] = [
  ['provider', T],
  ['public_key', T],
  ['secret_key', S],
  ['environment', T],
];

export const TEMPLATES: Readonly<Record<ItemKind, readonly TemplateRow[]>> = {
  login: [['username', T], ['password', S], ['url', T]],
  api_key: API_TOKEN,
  note: [['body', T]],
  ssh_key: [['type', T, 'ED25519'], ['public_key', T], ['private_key', S]],
  gpg_key: [['type', T, 'PGP / GPG'], ['public_key', T], ['private_key', S]],
  two_factor_codes: [['used', T]],
  env: [],
  credit_card: [
    ['cardholder_name', T],
    ['card_number', S],
    ['expiry_month', T],
    ['expiry_year', T],
    ['cvc', S],
    ['issuer', T],
  ],
  database: [['host', T], ['port', T], ['username', T], ['password', S], ['database_name', T], ['tls_mode', T, 'prefer']],
  email_smtp: [
    ['account_name', T],
    ['provider', T],
    ['incoming_server', T],
    ['incoming_port', T],
    ['incoming_security', T, 'ssl_tls'],
    ['outgoing_server', T],
    ['outgoing_port', T],
    ['outgoing_security', T, 'ssl_tls'],
    ['username', T],
    ['password', S],
  ],
  vpn: [['provider', T], ['protocol', T, 'wireguard'], ['endpoint', T], ['port', T], ['config', T], ['private_key', S]],
  registry: [['provider', T], ['registry_url', T], ['username', T], ['password', S], ['namespace', T]],
  wifi: [['ssid', T], ['password', S], ['security', T, 'wpa2'], ['hidden', T, 'false']],
  authenticator: [
    ['issuer', T],
    ['account_name', T],
    ['secret', S],
    ['algorithm', T, 'SHA1'],
    ['digits', T, '6'],
    ['period', T, '30'],
  ],
};

function templateOf(kind: ItemKind, shape: ApiKeyShape = 'token'): readonly TemplateRow[] {
  if (kind === 'api_key') return shape === 'keypair' ? API_KEYPAIR : API_TOKEN;
  return TEMPLATES[kind];
}

function templateRow([name, kind, text]: TemplateRow): EditorField {
  const row = newRow(kind, name, 'template');
  row.text = text ?? '';
  return row;
}

export function isItemKind(kind: string): kind is ItemKind {
  return (ITEM_KINDS as readonly string[]).includes(kind);
}

export function newEditorState(kind: ItemKind): ItemEditorState {
  return {
    kind,
    title: '',
    tags: '',
    fields: templateOf(kind).map(templateRow),
    expiresAt: '',
    currentBranch: '',
    envRemoved: [],
    apiKeyShape: 'token',
  };
}

export function editorStateFromDetail(detail: ItemDetail): ItemEditorState {
  const kind = isItemKind(detail.meta.kind) ? detail.meta.kind : 'login';
  const fields = detail.fields.map((f): EditorField => {
    const branch = f.branch ?? '';
    return {
      ...newRow(f.kind, f.name, 'loaded'),
      existing: true,
      replace: false,
      text: f.kind === 'text' ? (f.value ?? '') : '',
      branch,
      storedName: f.name,
      storedBranch: branch,
      storedText: f.kind === 'text' ? (f.value ?? '') : '',
    };
  });
  return {
    kind,
    title: detail.meta.title,
    tags: (detail.meta.tags ?? []).join(', '),
    fields,
    expiresAt: detail.meta.expires_at > 0 ? utcDay(detail.meta.expires_at) : '',
    currentBranch: '',
    envRemoved: [],
    apiKeyShape: inferApiKeyShape(fields),
  };
}

const filled = (row: EditorField): boolean => row.text !== '' || row.secret !== '';
const loadedOrFilled = (row: EditorField | undefined): boolean => !!row && (row.existing || filled(row));
const find = (fields: readonly EditorField[], name: string, kind?: FieldKind) =>
  fields.find((f) => f.name === name && (kind === undefined || f.kind === kind));

export function inferApiKeyShape(fields: readonly EditorField[]): ApiKeyShape {
  const token = find(fields, 'token', 'secret');
  const secretKey = find(fields, 'secret_key', 'secret');
  const publicKey = find(fields, 'public_key');
  const pairish = loadedOrFilled(secretKey) || (!!publicKey && publicKey.text !== '');
  return pairish && !loadedOrFilled(token) ? 'keypair' : 'token';
}

/** The template's rows, each taken over from a current row of the same name and kind when one exists. */
function walkTemplate(rows: readonly TemplateRow[], current: readonly EditorField[], used: Set<EditorField>) {
  return rows.map((t) => {
    const match = current.find((f) => !used.has(f) && f.name === t[0] && f.kind === t[1]);
    if (match) {
      used.add(match);
      return match;
    }
    return templateRow(t);
  });
}

export function switchKind(state: ItemEditorState, kind: ItemKind): void {
  if (kind === state.kind) return;
  const oldTemplate = templateOf(state.kind, state.apiKeyShape);
  const used = new Set<EditorField>();
  const fields = walkTemplate(templateOf(kind), state.fields, used);
  for (const row of state.fields) {
    if (used.has(row)) continue;
    const t = oldTemplate.find(([name, k]) => name === row.name && k === row.kind);
    const keep = row.existing || (t ? row.text !== (t[2] ?? '') || row.secret !== '' : filled(row));
    if (keep) fields.push(row);
  }
  state.fields = fields;
  state.kind = kind;
  if (kind === 'api_key') state.apiKeyShape = inferApiKeyShape(fields);
}

const SHAPE_ROWS = new Set(['token', 'public_key', 'secret_key']);

export function switchApiKeyShape(state: ItemEditorState, shape: ApiKeyShape): void {
  if (state.kind !== 'api_key') return;
  state.apiKeyShape = shape;
  const used = new Set<EditorField>();
  const fields = walkTemplate(templateOf('api_key', shape), state.fields, used);
  for (const row of state.fields) {
    if (used.has(row)) continue;
    if (SHAPE_ROWS.has(row.name) && !loadedOrFilled(row)) continue;
    fields.push(row);
  }
  state.fields = fields;
}

export function isApiKeyFieldShown(state: ItemEditorState, name: string): boolean {
  const row = find(state.fields, name);
  if (name === 'token') return state.apiKeyShape === 'token' || loadedOrFilled(row);
  if (name === 'public_key' || name === 'secret_key') return state.apiKeyShape === 'keypair' || loadedOrFilled(row);
  return true;
}

/** Drops every value the user typed, generated or revealed into the state. */
export function wipeEditorSecrets(state: ItemEditorState): void {
  for (const row of state.fields) {
    row.secret = '';
    row.secretBaseline = '';
  }
}

// The one value the key generator hands to the next new item.
let handedOver: string | null = null;

export function offerGeneratedValue(value: string): void {
  handedOver = value;
}

export function takeGeneratedValue(): string | null {
  const value = handedOver;
  handedOver = null;
  return value;
}

export function dropGeneratedValue(): void {
  handedOver = null;
}

const HANDOFF_ROWS = ['password', 'secret_key', 'card_number', 'cvc'];

/** Writes a handed-over value into the first password-like secret row; false when there is none. */
export function placeGeneratedValue(state: ItemEditorState, value: string): boolean {
  const row = state.fields.find((f) => f.kind === 'secret' && HANDOFF_ROWS.includes(f.name));
  if (!row) return false;
  row.secret = value;
  row.replace = true;
  return true;
}
