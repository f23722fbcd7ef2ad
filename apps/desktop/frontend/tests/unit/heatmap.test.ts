import { afterEach, describe, expect, it } from 'vitest';
import { buildHeatmap, cellTitle, heatmapTotals, levelOf, monthLabels, type HeatCell } from '../../src/settings/heatmap';

// The zone is read from the environment at each use of a date, so a test can move the machine.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const zone = env.TZ;
afterEach(() => {
  if (zone === undefined) delete env.TZ;
  else env.TZ = zone;
});

/** Unix seconds of a local time. */
const at = (y: number, m: number, d: number, h = 12, min = 0): number => new Date(y, m - 1, d, h, min).getTime() / 1000;
const cell = (cells: HeatCell[], date: string): HeatCell => cells.find((c) => c.date === date)!;

// Wednesday 2026-12-16, mid-afternoon.
const NOW = new Date(2026, 11, 16, 15, 30).getTime();

describe('buildHeatmap', () => {
  it('lays out 53 weeks of seven days, Sunday first, ending in the current week with today marked', () => {
    const cells = buildHeatmap([], NOW);
    expect(cells).toHaveLength(371);
    expect(cells[0]).toMatchObject({ date: '2025-12-14', weekday: 0 });
    expect(cells.map((c) => c.weekday).slice(0, 8)).toEqual([0, 1, 2, 3, 4, 5, 6, 0]);
    expect(cells.filter((c) => c.isToday).map((c) => c.date)).toEqual(['2026-12-16']);
    // Thursday to Saturday of this week are still to come.
    const future = cells.filter((c) => c.future);
    expect(future.map((c) => c.date)).toEqual(['2026-12-17', '2026-12-18', '2026-12-19']);
    expect(cells.slice(-3)).toEqual(future);
    expect(cells.every((c, i) => i === 0 || c.date > cells[i - 1].date)).toBe(true);
  });

  it.each([
    ['created and modified at the same instant', at(2026, 12, 14, 9), at(2026, 12, 14, 9), 1],
    ['created and modified later the same day', at(2026, 12, 14, 9), at(2026, 12, 14, 18), 2],
    ['never modified', at(2026, 12, 14, 9), 0, 1],
  ])('counts an item %s by its writes that day', (_, created, modified, count) => {
    const cells = buildHeatmap([{ created_at: created, modified_at: modified }], NOW);
    expect(cell(cells, '2026-12-14').count).toBe(count);
    expect(heatmapTotals(cells).total).toBe(count);
  });

  it('ignores unknown times and puts writes on local days', () => {
    env.TZ = 'Pacific/Auckland';
    // 2026-12-14 20:00 UTC is already the 15th in Auckland.
    const utc = Date.UTC(2026, 11, 14, 20) / 1000;
    const cells = buildHeatmap([{ created_at: utc, modified_at: 0 }, { created_at: 0, modified_at: -5 }], NOW);
    expect(cell(cells, '2026-12-15').count).toBe(1);
    expect(cell(cells, '2026-12-14').count).toBe(0);
    expect(heatmapTotals(cells).total).toBe(1);
  });

  it('keeps one cell per calendar day across a change of daylight time', () => {
    env.TZ = 'America/New_York';
    const cells = buildHeatmap([{ created_at: at(2026, 3, 8, 12), modified_at: 0 }], new Date(2026, 3, 1, 8).getTime());
    const dates = cells.map((c) => c.date);
    expect(new Set(dates).size).toBe(371);
    expect(dates).toContain('2026-03-08');
    expect(dates).toContain('2025-11-02');
    expect(cell(cells, '2026-03-08').count).toBe(1);
  });

  it('scales levels by the busiest day counted, even one no longer shown', () => {
    const old = Array.from({ length: 8 }, () => ({ created_at: at(2024, 1, 10), modified_at: 0 }));
    const recent = [
      { created_at: at(2026, 12, 1), modified_at: at(2026, 12, 2) },
      { created_at: at(2026, 12, 2), modified_at: 0 },
    ];
    const cells = buildHeatmap([...old, ...recent], NOW);
    expect(cell(cells, '2026-12-02')).toMatchObject({ count: 2, level: 1 });
    expect(Math.max(...cells.map((c) => c.level))).toBe(1);
    // The legend speaks of the shown weeks only.
    expect(heatmapTotals(cells)).toEqual({ total: 3, max: 2 });
  });

  it('leaves future days empty even when a clock ahead wrote there', () => {
    const cells = buildHeatmap([{ created_at: at(2026, 12, 18), modified_at: 0 }], NOW);
    expect(cell(cells, '2026-12-18')).toMatchObject({ count: 0, level: 0, future: true });
  });
});

describe('levels', () => {
  it.each([
    [0, 8, 0],
    [3, 0, 0],
    [1, 8, 1],
    [2, 8, 1],
    [3, 8, 2],
    [4, 8, 2],
    [5, 8, 3],
    [6, 8, 3],
    [7, 8, 4],
    [8, 8, 4],
  ])('%i writes against a peak of %i is level %i', (count, peak, level) => {
    expect(levelOf(count, peak)).toBe(level);
  });
});

describe('monthLabels and tooltips', () => {
  it('labels the first week and each week whose Sunday opens another month', () => {
    const labels = monthLabels(buildHeatmap([], NOW));
    expect(labels[0]).toEqual({ week: 0, label: 'DEC' });
    // The Sundays 2026-01-04 and 2026-02-01 open weeks 3 and 7.
    expect(labels.slice(1, 3)).toEqual([
      { week: 3, label: 'JAN' },
      { week: 7, label: 'FEB' },
    ]);
    expect(labels.map((l) => l.label).slice(-1)).toEqual(['DEC']);
    expect(labels).toHaveLength(13);
  });

  it.each([
    [{ count: 0, future: true }, '2026-12-18'],
    [{ count: 0, future: false }, '2026-12-18 — no writes'],
    [{ count: 1, future: false }, '2026-12-18 — 1 write'],
    [{ count: 12, future: false }, '2026-12-18 — 12 writes'],
  ])('a cell %o reads "%s"', (c, text) => {
    expect(cellTitle({ date: '2026-12-18', weekday: 5, level: 0, isToday: false, ...c })).toBe(text);
  });
});
