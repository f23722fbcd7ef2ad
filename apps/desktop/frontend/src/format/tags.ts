// Tag lists and list paging.

import { blank, contains, localeCompare, tagEquals } from './text';

function dedupe(tags: readonly string[]): string[] {
  const out: string[] = [];
  // A large vault repeats the same few spellings thousands of times: the collator only sees each once.
  for (const tag of new Set(tags)) {
    if (!out.some((t) => tagEquals(t, tag))) out.push(tag);
  }
  return out;
}

/** Every tag of the items, trimmed, once each in the spelling first met, in locale order. */
export function allTags(items: readonly { tags?: readonly string[] | null }[]): string[] {
  const trimmed = items.flatMap((item) => item.tags ?? []).map((t) => t.trim()).filter((t) => t !== '');
  return dedupe(trimmed).sort(localeCompare);
}

export function renameTag(tags: readonly string[], from: string, to: string | null | undefined): string[] {
  const replacement = to == null || blank(to) ? null : to.trim();
  const renamed = tags.flatMap((t) => (tagEquals(t, from) ? (replacement === null ? [] : [replacement]) : [t]));
  return dedupe(renamed);
}

export function addTag(tags: readonly string[], text: string, known: readonly string[]): string[] | null {
  const typed = text.trim();
  if (typed === '' || tags.some((t) => tagEquals(t, typed))) return null;
  return [...tags, known.find((k) => tagEquals(k, typed)) ?? typed];
}

export function tagSuggestions(known: readonly string[], typed: string, chosen: readonly string[]): string[] {
  return known.filter((k) => !chosen.some((c) => tagEquals(c, k)) && contains(k, typed));
}

/**
 * How many of a row's tags show whole in `room` pixels, laid out `gap` apart after one another: all of
 * them when they fit, else as many as fit with the "+n" mark for the rest after them (`mark(n)` is its
 * width for n hidden tags), and none when not even the first fits beside the mark.
 */
export function tagsShown(widths: readonly number[], room: number, gap: number, mark: (hidden: number) => number): number {
  let all = 0;
  for (let i = 0; i < widths.length; i++) all += (i > 0 ? gap : 0) + widths[i];
  if (all <= room) return widths.length;
  let used = 0;
  let shown = 0;
  for (let i = 0; i < widths.length - 1; i++) {
    const next = used + (i > 0 ? gap : 0) + widths[i];
    if (next + gap + mark(widths.length - i - 1) > room) break;
    used = next;
    shown = i + 1;
  }
  return shown;
}

export interface Page<T> {
  items: T[];
  page: number;
  pages: number;
}

export function pageOf<T>(list: readonly T[], page: unknown, size: number): Page<T> {
  const perPage = Math.max(size, 1);
  const pages = Math.max(1, Math.ceil(list.length / perPage));
  const wanted = typeof page === 'number' && Number.isFinite(page) ? Math.trunc(page) : 1;
  const current = Math.min(Math.max(wanted, 1), pages);
  return { items: list.slice((current - 1) * perPage, current * perPage), page: current, pages };
}
