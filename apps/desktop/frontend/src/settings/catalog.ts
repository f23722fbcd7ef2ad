// The tag catalogue's rules that are not drawing: where an added tag lands, the catalogue after a
// rename, and the report of a retag.

import { countText } from '../format/numbers';
import { localeCompare, plural, tagEquals } from '../format/text';

export const TAGS_PER_PAGE = 10;

/** The tag to add to the catalogue, or null when it is blank or some item or the catalogue has it. */
export function tagToAdd(typed: string, known: readonly string[]): string | null {
  const tag = typed.trim();
  if (tag === '' || known.some((t) => tagEquals(t, tag))) return null;
  return tag;
}

/** The 1-based page of `tags` (sorted as the list shows them) that holds `tag`. */
export function pageHolding(tags: readonly string[], tag: string): number {
  const sorted = [...tags].sort(localeCompare);
  const index = sorted.findIndex((t) => tagEquals(t, tag));
  return Math.floor(Math.max(index, 0) / TAGS_PER_PAGE) + 1;
}

export type RetagOutcome = 'ok' | 'key_material' | 'failed';

export interface RetagTally {
  ok: number;
  failed: number;
  /** Every failure was an item holding key material, which the editor only shows. */
  keyMaterialOnly: boolean;
}

export function tally(outcomes: readonly RetagOutcome[]): RetagTally {
  const failures = outcomes.filter((o) => o !== 'ok');
  return {
    ok: outcomes.length - failures.length,
    failed: failures.length,
    keyMaterialOnly: failures.length > 0 && failures.every((o) => o === 'key_material'),
  };
}

/** The notice after a rename (`to` a name) or a removal (`to` null). */
export function retagReport(from: string, to: string | null, t: RetagTally): string {
  if (t.failed > 0) {
    const why = t.keyMaterialOnly ? ' (key material is view-only)' : '';
    return `${plural(t.ok, 'item', 'items')} updated. ${countText(t.failed)} could not be retagged${why}.`;
  }
  if (to === null) return `Removed ${from} from ${plural(t.ok, 'item', 'items')}.`;
  return `Renamed ${from} → ${to}.`;
}
