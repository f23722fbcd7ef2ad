// The pushed events the page hears, with one subscribing wrapper each, and the window's drags.

import type { DragRecord, Transport, Unsubscribe } from '../bridge';
import type { CommandApi } from './commands';
import type { Release } from './types';

export const EVENTS = {
  locked: 'zorv://locked',
  itemsChanged: 'zorv://items-changed',
  clipboardCleared: 'zorv://clipboard-cleared',
  grantRequest: 'zorv://grant-request',
  updateProgress: 'zorv://update-progress',
  checkUpdates: 'zorv://check-updates',
  whatsNew: 'zorv://whats-new',
  importProgress: 'zorv://import-progress',
  menuAction: 'zorv://menu-action',
  proxyOwnerUnchecked: 'zorv://proxy-owner-unchecked',
  proxyCaTrust: 'zorv://proxy-ca-trust',
} as const;

export type LockReason = 'manual' | 'timeout' | 'sleep' | 'screen_locked';

export interface LockedPayload {
  reason?: LockReason;
}
export interface UpdateProgressPayload {
  chunk_length: number;
  content_length: number | null;
}
export interface CheckUpdatesPayload {
  reason: 'manual' | 'weekly';
}
export interface WhatsNewPayload {
  releases: Release[];
}
export interface ImportProgressPayload {
  done: number;
  total: number;
}

type Api = Pick<CommandApi, 'listen'>;
type Sub = Promise<Unsubscribe>;

export const onLocked = (api: Api, h: (p: LockedPayload) => void): Sub => api.listen(EVENTS.locked, h);
export const onItemsChanged = (api: Api, h: () => void): Sub => api.listen(EVENTS.itemsChanged, () => h());
export const onClipboardCleared = (api: Api, h: () => void): Sub =>
  api.listen(EVENTS.clipboardCleared, () => h());
export const onGrantRequest = (api: Api, h: () => void): Sub => api.listen(EVENTS.grantRequest, () => h());
export const onUpdateProgress = (api: Api, h: (p: UpdateProgressPayload) => void): Sub =>
  api.listen(EVENTS.updateProgress, h);
export const onCheckUpdates = (api: Api, h: (p: CheckUpdatesPayload) => void): Sub =>
  api.listen(EVENTS.checkUpdates, h);
export const onWhatsNew = (api: Api, h: (p: WhatsNewPayload) => void): Sub => api.listen(EVENTS.whatsNew, h);
export const onImportProgress = (api: Api, h: (p: ImportProgressPayload) => void): Sub =>
  api.listen(EVENTS.importProgress, h);
export const onMenuAction = (api: Api, h: (p: unknown) => void): Sub => api.listen(EVENTS.menuAction, h);
export const onProxyOwnerUnchecked = (api: Api, h: () => void): Sub =>
  api.listen(EVENTS.proxyOwnerUnchecked, () => h());
export const onProxyCaTrust = (api: Api, h: () => void): Sub => api.listen(EVENTS.proxyCaTrust, () => h());

/** A raw drag from the shell as the surfaces see it: paths only on a drop. */
export function normalizeDrag(raw: unknown): DragRecord {
  const r = (raw && typeof raw === 'object' ? raw : {}) as { kind?: unknown; paths?: unknown };
  const kind = r.kind;
  if (kind === 'drop') {
    const paths = Array.isArray(r.paths) ? r.paths.filter((p): p is string => typeof p === 'string') : [];
    return { kind: 'drop', paths };
  }
  if (kind === 'enter' || kind === 'over') return { kind, paths: [] };
  return { kind: 'leave', paths: [] };
}

export const onDrag = (transport: Transport, h: (record: DragRecord) => void): Sub =>
  transport.onDrag((raw) => h(normalizeDrag(raw)));
