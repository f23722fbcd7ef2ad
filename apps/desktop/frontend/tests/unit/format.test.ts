import { describe, expect, it, vi } from 'vitest';
import * as f from '../../src/format';
import type { HealthFinding } from '../../src/api/types';
import { ManualClock } from './support';

const finding = (severity: HealthFinding['severity'], kind = 'weak'): HealthFinding => ({
  id: `${severity}-${kind}`,
  item_id: 'i',
  severity,
  kind,
  message: `${severity} ${kind}`,
});

describe('tags', () => {
  it.each([
    ['Café', 'café', true],
    ['cafe', 'café', false],
    [' Work ', 'work', true],
    ['Straße', 'STRASSE', false],
  ])('%s vs %s: %s', (a, b, equal) => {
    expect(f.tagEquals(a, b)).toBe(equal);
  });

  it('adds a tag only when new, in the catalogue\'s spelling when it knows one', () => {
    expect(f.addTag(['Work'], 'work', [])).toBeNull();
    expect(f.addTag([], 'WORK', ['Work'])).toEqual(['Work']);
    expect(f.addTag(['a'], '  new ', [])).toEqual(['a', 'new']);
    expect(f.addTag(['a'], '   ', [])).toBeNull();
  });

  it('renames, drops and de-duplicates', () => {
    expect(f.renameTag(['Work', 'home', 'WORK'], 'work', ' Job ')).toEqual(['Job', 'home']);
    expect(f.renameTag(['Work', 'home'], 'work', '  ')).toEqual(['home']);
    expect(f.renameTag(['a', 'b'], 'a', 'B')).toEqual(['B']);
  });

  it('gathers every tag once, in locale order, in the first spelling met', () => {
    expect(f.allTags([{ tags: [' beta', 'Alpha'] }, { tags: ['alpha', '', 'gamma'] }, { tags: null }])).toEqual(['Alpha', 'beta', 'gamma']);
  });

  it('suggests known tags containing the typed text that are not chosen yet', () => {
    expect(f.tagSuggestions(['Production', 'staging', 'prod-eu'], 'PROD', ['prod-eu'])).toEqual(['Production']);
    expect(f.contains('anything', '  ')).toBe(true);
    expect(f.contains('Resume', 'ésu')).toBe(false);
    expect(f.contains('Résumé', 'SUMÉ')).toBe(true);
  });

  it.each([
    [0, 1],
    [2.7, 2],
    ['two', 1],
    [NaN, 1],
    [9, 3],
  ])('page %s of a three-page list is page %s', (page, expected) => {
    const list = Array.from({ length: 25 }, (_, i) => i);
    const p = f.pageOf(list, page, 10);
    expect(p.pages).toBe(3);
    expect(p.page).toBe(expected);
    expect(p.items[0]).toBe((expected - 1) * 10);
  });

  // Tags 40, 30 and 50 px wide, 4 px apart; the "+n" mark 20 px (the figure in the case's name).
  it.each([
    ['all, when all fit exactly', [40, 30, 50], 128, 3],
    ['all, with room to spare', [40, 30, 50], 500, 3],
    ['two and "+1", one pixel short of all', [40, 30, 50], 127, 2],
    ['one and "+2", when two would leave no room for the mark', [40, 30, 50], 97, 1],
    ['two and "+1", when the mark just fits after them', [40, 30, 50], 98, 2],
    ['none and "+3", when not even the first fits beside the mark', [40, 30, 50], 63, 0],
    ['the one tag, when it fits without a mark', [40], 40, 1],
    ['none and "+1", when the one tag is wider than the room', [40], 39, 0],
    ['nothing, for no tags', [], 0, 0],
    ['none and "+2", for no room at all', [40, 30], -4, 0],
  ])('shows %s', (_, widths, room, shown) => {
    expect(f.tagsShown(widths, room, 4, () => 20)).toBe(shown);
  });

  it('asks the mark for its width with the number of tags it stands for', () => {
    const asked: number[] = [];
    const mark = (n: number) => (asked.push(n), n >= 10 ? 30 : 20);
    const widths = Array.from({ length: 12 }, () => 10);
    // 12 tags of 10 px, 2 px apart: 142 px in all. In 100 px: k tags (12k - 2) and a gap and the mark.
    expect(f.tagsShown(widths, 100, 2, mark)).toBe(6);
    expect(asked).toEqual([11, 10, 9, 8, 7, 6, 5]);
  });

  it('pages an empty list as one page and a zero size as one', () => {
    expect(f.pageOf([], 5, 10)).toEqual({ items: [], page: 1, pages: 1 });
    expect(f.pageOf([1, 2], 2, 0)).toEqual({ items: [2], page: 2, pages: 2 });
  });
});

describe('text', () => {
  it('changes ASCII letters only', () => {
    expect(f.asciiUpper('abz-éß')).toBe('ABZ-éß');
    expect(f.asciiLower('ABZ-É')).toBe('abz-É');
    expect(f.asciiStartsWith('HTTPS://x', 'https://')).toBe(true);
    expect(f.asciiStartsWith('http', 'https')).toBe(false);
    expect(f.blank(' \n\t')).toBe(true);
    expect(f.blank(undefined)).toBe(true);
  });

  it.each([
    [0, '0 ITEMS'],
    [1, '1 ITEM'],
    [2, '2 ITEMS'],
    [11, '11 ITEMS'],
    [1000, '1,000 ITEMS'],
    [250_000, '250,000 ITEMS'],
    [1_234_567, '1,234,567 ITEMS'],
  ])('counts %i as %s', (n, text) => {
    expect(f.plural(n, 'ITEM', 'ITEMS')).toBe(text);
  });
});

describe('counts in sentences', () => {
  // Every count the page shows goes through one formatter: grouped by thousands, one noun per count,
  // and the noun of a kind in lower case inside a sentence ("5 logins found", not "5 Logins found").
  const COUNTS = [0, 1, 2, 1000, 250_000] as const;
  const KINDS_SAID: [string, string, string][] = [
    ['login', 'login', 'logins'],
    ['credit_card', 'credit card', 'credit cards'],
    ['api_key', 'API key', 'API keys'],
    ['ssh_key', 'SSH key', 'SSH keys'],
    ['registry', 'registry', 'registries'],
    ['wifi', 'Wi-Fi network', 'Wi-Fi networks'],
    ['two_factor_codes', 'set of backup codes', 'sets of backup codes'],
    ['no_such_kind', 'item', 'items'],
  ];
  const grouped = { 0: '0', 1: '1', 2: '2', 1000: '1,000', 250_000: '250,000' } as const;

  it.each(COUNTS.flatMap((n) => KINDS_SAID.map(([kind, one, many]) => [n, kind, `${grouped[n]} ${n === 1 ? one : many}`] as const)))(
    '%i of %s reads "%s"',
    (n, kind, text) => {
      expect(f.kindCount(kind, n)).toBe(text);
    },
  );

  it.each(COUNTS.map((n) => [n, grouped[n]]))('the count %i is shown as %s', (n, text) => {
    expect(f.countText(n)).toBe(text);
  });

  it.each([
    [-3, '0'],
    [Number.NaN, '0'],
    [12.7, '12'],
    [1e21, '1,000,000,000,000,000,000,000'],
  ])('a value that is no plain count, %s, is shown as %s', (n, text) => {
    expect(f.countText(n)).toBe(text);
  });
});

describe('dates', () => {
  const times = (created: number, modified: number) => ({ created_at: created, modified_at: modified });
  it.each([
    ['no items', [], { created: 0, modified: 0 }],
    ['unset and broken times left out', [times(0, 0), times(-5, Number.NaN), times(40, 30), times(Infinity, 10)], { created: 40, modified: 30 }],
    ['the earliest creation, the latest change', [times(50, 60), times(30, 0), times(70, 90)], { created: 30, modified: 90 }],
    // More than a call takes arguments.
    ['250,000 items', Array.from({ length: 250_000 }, (_, i) => times(250_000 - i, i + 1)), { created: 1, modified: 250_000 }],
  ])('the time span of %s', (_, items, span) => {
    expect(f.itemTimeSpan(items)).toEqual(span);
  });

  it.each([
    ['2025-02-31', { year: 2025, month: 2, day: 31 }],
    [' 2025-12-01 ', { year: 2025, month: 12, day: 1 }],
    ['2025-2-3', null],
    ['2025-13-01', null],
    ['2025-00-10', null],
    ['2025-01-32', null],
    ['2025/01/01', null],
  ])('parses %s', (text, day) => {
    expect(f.parseDay(text)).toEqual(day);
  });

  it('turns a day into midnight UTC, 0 for a non-day', () => {
    expect(f.dayToSeconds('2024-02-29')).toBe(1709164800);
    expect(f.dayToSeconds('nope')).toBe(0);
    expect(f.utcDay(1709164800)).toBe('2024-02-29');
  });

  it.each([[0], [-5], [NaN], [Infinity], [null]])('treats %s as no time', (v) => {
    expect(f.dateTime(v as number)).toBe('—');
    expect(f.localDay(v as number)).toBe('—');
    expect(f.utcDay(v as number)).toBe('');
    expect(f.stamp(v as number)).toBe('—');
  });

  it('writes never for no time', () => {
    expect(f.dateTimeOrNever(null)).toBe('Never');
    expect(f.dateTimeOrNever(0)).toBe('—');
  });

  it('stamps on a 12-hour clock in local time', () => {
    const at = (h: number, m: number) => new Date(2026, 0, 5, h, m).getTime() / 1000;
    expect(f.stamp(at(0, 7))).toBe('JAN 5, 2026 @ 12:07 AM');
    expect(f.stamp(at(12, 30))).toBe('JAN 5, 2026 @ 12:30 PM');
    expect(f.stamp(at(15, 5))).toBe('JAN 5, 2026 @ 3:05 PM');
    expect(f.localDay(at(15, 5))).toBe('2026-01-05');
  });

  it('steps and names months', () => {
    expect(f.monthStep(2025, 1, -1)).toEqual({ year: 2024, month: 12 });
    expect(f.monthStep(2025, 11, 14)).toEqual({ year: 2027, month: 1 });
    expect(f.monthTitle(2025, 2)).toBe('FEB 2025');
    expect(f.monthTitle(2025, 13)).toBe('');
  });

  it('lays out 42 cells from the Sunday before the 1st', () => {
    const grid = f.monthGrid(2026, 2); // 1 February 2026 is a Sunday
    expect(grid).toHaveLength(42);
    expect(grid[0]).toEqual({ iso: '2026-02-01', day: 1, inMonth: true });
    expect(grid[28]).toEqual({ iso: '2026-03-01', day: 1, inMonth: false });
    const may = f.monthGrid(2025, 5); // Thursday
    expect(may.slice(0, 5).map((c) => c.iso)).toEqual(['2025-04-27', '2025-04-28', '2025-04-29', '2025-04-30', '2025-05-01']);
    expect(may.filter((c) => c.inMonth)).toHaveLength(31);
  });

  it.each([
    [360_000_000, '99:59:59'],
    [3_723_999, '01:02:03'],
    [-1, '00:00:00'],
    [NaN, '00:00:00'],
  ])('run time of %s ms is %s', (ms, text) => {
    expect(f.runTime(ms)).toBe(text);
  });
});

describe('numbers and codes', () => {
  it.each([
    [1234567, 3, '1,234,567'],
    [5, 5, '00,005'],
    [-4, 2, '00'],
    [NaN, 1, '0'],
    [12.9, 0, '12'],
    [999, 4, '0,999'],
  ])('counter(%s, %s) is %s', (v, w, text) => {
    expect(f.counter(v, w)).toBe(text);
  });

  it.each([
    ['', ''],
    ['123456', '123 456'],
    ['12345678', '1234 5678'],
    ['1234567', '1234567'],
  ])('groups code %s as %s', (code, grouped) => {
    expect(f.codeGroups(code)).toBe(grouped);
  });

  it('checks card numbers and their last digits', () => {
    expect(f.luhn('4111 1111 1111 1111')).toBe(true);
    expect(f.luhn('4111 1111 1111 1112')).toBe(false);
    expect(f.luhn('no digits')).toBe(false);
    expect(f.lastFour('4111-1111-1111-1234')).toBe('1234');
    expect(f.lastFour('12 3')).toBeNull();
    expect(f.cardMask('1234')).toBe('•••• 1234');
    expect(f.cardMask(null)).toBe('••••');
  });

  it('labels versions and counts lines', () => {
    expect([f.versionLabel(3.9), f.versionLabel(0), f.versionLabel('2'), f.versionLabel(NaN)]).toEqual(['v3', 'v1', 'v1', 'v1']);
    expect([f.lineCount(''), f.lineCount('a\nb'), f.lineCount('a\n')]).toEqual([1, 2, 2]);
  });
});

describe('health and strength', () => {
  it.each([
    [[], false, 'good', 'Strong • Not expiring'],
    [[finding('critical', 'expired'), finding('warning')], false, 'critical', 'Critical • Expired'],
    [[finding('critical', 'weak_password')], false, 'critical', 'Very weak'],
    [[finding('warning')], false, 'warning', 'Weak • Change recommended'],
    [[finding('info')], false, 'good', 'Strong • Not expiring'],
    [[finding('info')], true, 'warning', 'Fair • Optional'],
  ])('summary of %j (show fair %s)', (findings, showFair, tone, text) => {
    expect(f.summaryLine(findings, showFair)).toEqual({ tone, text });
  });

  it('badges at most "9+", nothing for none', () => {
    expect([f.badgeText(10), f.badgeText(0), f.badgeText(-1), f.badgeText(9)]).toEqual(['9+', '', '', '9']);
    expect(f.badgeCount([finding('critical'), finding('info'), finding('warning')])).toBe(2);
    expect(f.messages([finding('critical'), finding('info')])).toBe('critical weak · info weak');
  });

  it.each([
    [-1, 'Very weak', 1],
    [0, 'Very weak', 1],
    [1, 'Very weak', 1],
    [2.5, 'Weak', 2],
    [3, 'Fair', 3],
    [4, 'Strong', 4],
    [7, 'Strong', 4],
    [NaN, 'Very weak', 1],
  ])('score %s reads %s with %s bars', (score, word, bars) => {
    expect(f.strengthWord(score)).toBe(word);
    expect(f.strengthBars(score)).toBe(bars);
  });
});

describe('countdown', () => {
  it('ticks at once, then each second, and expires at zero', () => {
    const clock = new ManualClock();
    const tick = vi.fn();
    const expire = vi.fn();
    f.startCountdown(3, tick, expire, clock);
    expect(tick.mock.calls).toEqual([[3]]);
    clock.advance(3000);
    expect(tick.mock.calls).toEqual([[3], [2], [1], [0]]);
    expect(expire).toHaveBeenCalledTimes(1);
    expect(clock.pending()).toBe(0);
  });

  it('started at zero expires at once and never ticks again', () => {
    const clock = new ManualClock();
    const tick = vi.fn();
    const expire = vi.fn();
    f.startCountdown(0, tick, expire, clock);
    clock.advance(5000);
    expect(tick.mock.calls).toEqual([[0]]);
    expect(expire).toHaveBeenCalledTimes(1);
  });

  it('stops without expiring when cancelled, and counts 30 by default', () => {
    const clock = new ManualClock();
    const tick = vi.fn();
    const expire = vi.fn();
    const cancel = f.startCountdown(undefined, tick, expire, clock);
    clock.advance(2000);
    cancel();
    clock.advance(60_000);
    expect(tick.mock.calls).toEqual([[30], [29], [28]]);
    expect(expire).not.toHaveBeenCalled();
  });
});
