// The write heatmap: how many item writes fell on each local day of the last weeks, and the levels its
// dots are drawn at.

import { MONTHS } from '../format/kinds';
import { plural } from '../format/text';

export const HEATMAP_WEEKS = 53;

export interface HeatCell {
  /** Local calendar date, "YYYY-MM-DD". */
  date: string;
  /** 0 = Sunday … 6 = Saturday. */
  weekday: number;
  count: number;
  level: 0 | 1 | 2 | 3 | 4;
  isToday: boolean;
  future: boolean;
}

export interface Written {
  created_at: number;
  modified_at: number;
}

const pad2 = (n: number): string => (n < 10 ? `0${n}` : String(n));

function dayKey(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const written = (secs: unknown): secs is number => typeof secs === 'number' && Number.isFinite(secs) && secs > 0;

/** Writes per local day: a creation, and a later modification when it is not the creation itself. */
export function writesPerDay(items: readonly Written[]): Map<string, number> {
  const counts = new Map<string, number>();
  const add = (secs: number) => {
    const key = dayKey(new Date(secs * 1000));
    counts.set(key, (counts.get(key) ?? 0) + 1);
  };
  for (const item of items) {
    if (written(item.created_at)) add(item.created_at);
    if (written(item.modified_at) && item.modified_at !== item.created_at) add(item.modified_at);
  }
  return counts;
}

export function levelOf(count: number, peak: number): HeatCell['level'] {
  if (count <= 0 || peak <= 0) return 0;
  const r = count / peak;
  if (r <= 0.25) return 1;
  if (r <= 0.5) return 2;
  if (r <= 0.75) return 3;
  return 4;
}

/**
 * The grid of `weeks` columns of seven days, Sunday first, in column order, ending with the current
 * week. The peak is taken over every day counted, so a busy day that scrolled out of view still sets
 * the scale.
 */
export function buildHeatmap(items: readonly Written[], now: number | Date, weeks = HEATMAP_WEEKS): HeatCell[] {
  const counts = writesPerDay(items);
  let peak = 0;
  for (const c of counts.values()) if (c > peak) peak = c;

  const at = new Date(now);
  const today = new Date(at.getFullYear(), at.getMonth(), at.getDate());
  const todayKey = dayKey(today);
  const first = { y: today.getFullYear(), m: today.getMonth(), d: today.getDate() - today.getDay() - (weeks - 1) * 7 };

  const cells: HeatCell[] = [];
  for (let w = 0; w < weeks; w++) {
    for (let d = 0; d < 7; d++) {
      // Built from calendar fields, not by adding milliseconds, so a change of daylight time moves nothing.
      const date = new Date(first.y, first.m, first.d + w * 7 + d);
      const key = dayKey(date);
      const future = date.getTime() > today.getTime();
      const count = future ? 0 : (counts.get(key) ?? 0);
      cells.push({
        date: key,
        weekday: d,
        count,
        level: future ? 0 : levelOf(count, peak),
        isToday: key === todayKey,
        future,
      });
    }
  }
  return cells;
}

/** A month label at each week whose Sunday falls in another month than the week before; always at week 0. */
export function monthLabels(cells: readonly HeatCell[]): { week: number; label: string }[] {
  const labels: { week: number; label: string }[] = [];
  let previous = '';
  for (let w = 0; w * 7 < cells.length; w++) {
    const month = cells[w * 7].date.slice(5, 7);
    if (w === 0 || month !== previous) labels.push({ week: w, label: MONTHS[Number(month) - 1] });
    previous = month;
  }
  return labels;
}

export function cellTitle(cell: HeatCell): string {
  if (cell.future) return cell.date;
  if (cell.count === 0) return `${cell.date} — no writes`;
  return `${cell.date} — ${plural(cell.count, 'write', 'writes')}`;
}

/** The legend's figures: every write shown and the busiest shown day. */
export function heatmapTotals(cells: readonly HeatCell[]): { total: number; max: number } {
  let total = 0;
  let max = 0;
  for (const c of cells) {
    total += c.count;
    if (c.count > max) max = c.count;
  }
  return { total, max };
}
