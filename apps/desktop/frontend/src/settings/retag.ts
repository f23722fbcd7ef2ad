// Renaming or removing a tag on every item that carries it, one item after another. An item that
// cannot be rewritten is counted, never a reason to stop.

import type { ItemSummary } from '../api/types';
import { tagEquals } from '../format/text';
import type { ItemDetail } from '../items';
import type { RetagOutcome } from './catalog';

/** The item's draft with its tags rewritten, or null when no draft can be built from the detail. */
export type TagDraft = (detail: ItemDetail, from: string, to: string | null, nowMs: number) => unknown | null;

export interface RetagDeps {
  loadDetail(id: string): Promise<unknown | null>;
  updateItem(id: string, draft: unknown): Promise<{ id: string } | null>;
  draftWithTag: TagDraft;
  now(): number;
}

function isDetail(value: unknown): value is ItemDetail {
  const v = value as ItemDetail | null;
  return !!v && typeof v === 'object' && !!v.meta && Array.isArray(v.fields);
}

export async function retagOne(deps: RetagDeps, id: string, from: string, to: string | null): Promise<RetagOutcome> {
  const detail = await deps.loadDetail(id);
  if (!isDetail(detail)) return 'failed';
  // A stored blob cannot be sent back from the page, so such an item cannot be written from here.
  if (detail.fields.some((f) => f.kind === 'blob')) return 'key_material';
  let draft: unknown | null = null;
  try {
    draft = deps.draftWithTag(detail, from, to, deps.now());
  } catch {
    draft = null;
  }
  if (draft === null) return 'failed';
  return (await deps.updateItem(id, draft)) === null ? 'failed' : 'ok';
}

/** The ids of the items carrying `tag`, taken before the first write changes the list. */
export function carriers(items: readonly ItemSummary[], tag: string): string[] {
  return items.filter((i) => (i.tags ?? []).some((t) => tagEquals(t, tag))).map((i) => i.id);
}

export async function retagAll(
  deps: RetagDeps,
  ids: readonly string[],
  from: string,
  to: string | null,
): Promise<RetagOutcome[]> {
  const outcomes: RetagOutcome[] = [];
  for (const id of ids) outcomes.push(await retagOne(deps, id, from, to));
  return outcomes;
}
