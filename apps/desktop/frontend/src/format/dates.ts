// Dates and times. Inputs are Unix seconds unless named otherwise; "positive" is finite and above 0.

import { MONTHS } from './kinds';

const positive = (s: unknown): s is number => typeof s === 'number' && Number.isFinite(s) && s > 0;
const pad2 = (n: number): string => String(n).padStart(2, '0');
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function validDate(secs: number): Date | null {
  const d = new Date(secs * 1000);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function dateTime(secs: number | null | undefined): string {
  const d = positive(secs) ? validDate(secs) : null;
  return d ? dateTimeFormat.format(d) : '—';
}

export function dateTimeOrNever(secs: number | null | undefined): string {
  return secs == null ? 'Never' : dateTime(secs);
}

export function localDay(secs: number | null | undefined): string {
  const d = positive(secs) ? validDate(secs) : null;
  if (!d || d.getFullYear() < 1) return '—';
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function utcDay(secs: number | null | undefined): string {
  const d = positive(secs) ? validDate(secs) : null;
  if (!d) return '';
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

/** "JAN 5, 2026 @ 3:07 PM", in local time. */
export function stamp(secs: number | null | undefined): string {
  const d = positive(secs) ? validDate(secs) : null;
  if (!d) return '—';
  const hours = d.getHours();
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()} @ ${hour12}:${pad2(d.getMinutes())} ${
    hours < 12 ? 'AM' : 'PM'
  }`;
}

export interface Day {
  year: number;
  month: number;
  day: number;
}

/** "YYYY-MM-DD" with month 1..12 and day 1..31; the day is not checked against its month. */
export function parseDay(text: string): Day | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  return { year, month, day };
}

/** Unix seconds of midnight UTC of the day; 0 when the text is not a day. */
export function dayToSeconds(text: string): number {
  const d = parseDay(text);
  if (!d) return 0;
  const date = new Date(0);
  date.setUTCFullYear(d.year, d.month - 1, d.day);
  return Math.floor(date.getTime() / 1000);
}

export function monthTitle(year: number, month: number): string {
  return month >= 1 && month <= 12 ? `${MONTHS[month - 1]} ${year}` : '';
}

export function monthStep(year: number, month: number, delta: number): { year: number; month: number } {
  const index = year * 12 + (month - 1) + delta;
  return { year: Math.floor(index / 12), month: (((index % 12) + 12) % 12) + 1 };
}

export interface GridCell {
  iso: string;
  day: number;
  inMonth: boolean;
}

/** 42 cells, weeks from Sunday: the tail of the previous month, the month, the head of the next. */
export function monthGrid(year: number, month: number): GridCell[] {
  const first = new Date(0);
  first.setUTCFullYear(year, month - 1, 1);
  const start = new Date(first.getTime() - first.getUTCDay() * 86_400_000);
  const cells: GridCell[] = [];
  for (let i = 0; i < 42; i++) {
    const d = new Date(start.getTime() + i * 86_400_000);
    cells.push({
      iso: `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`,
      day: d.getUTCDate(),
      inMonth: d.getUTCMonth() === month - 1 && d.getUTCFullYear() === year,
    });
  }
  return cells;
}

/** Milliseconds as HH:MM:SS, capped at 99:59:59. */
export function runTime(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return '00:00:00';
  const secs = Math.min(Math.floor(ms / 1000), 359_999);
  return `${pad2(Math.floor(secs / 3600))}:${pad2(Math.floor(secs / 60) % 60)}:${pad2(secs % 60)}`;
}

/**
 * The earliest positive `created_at` and the latest positive `modified_at` of the items, 0 where none
 * is. One pass with no argument per item: a vault can hold more items than a call takes arguments.
 */
export function itemTimeSpan(items: readonly { created_at: number; modified_at: number }[]): {
  created: number;
  modified: number;
} {
  let created = 0;
  let modified = 0;
  for (const item of items) {
    if (positive(item.created_at) && (created === 0 || item.created_at < created)) created = item.created_at;
    if (positive(item.modified_at) && item.modified_at > modified) modified = item.modified_at;
  }
  return { created, modified };
}
