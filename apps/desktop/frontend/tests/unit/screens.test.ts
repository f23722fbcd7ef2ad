import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { StrengthMeter } from '../../src/components/strength-meter.svelte';
import { TotpChip, countdownText, countdownUrgent } from '../../src/components/totp-chip.svelte';
import { KINDS, kindFilterPasses, kindForNewItem } from '../../src/format/kinds';
import { CaptureLog, describeElement } from '../../src/layout/capture-watchdog';
import { SearchTyping } from '../../src/layout/search-typing';
import {
  autoFitWidth,
  dragValue,
  indexMax,
  matrixMax,
  naturalIndexWidth,
  sidebarTexts,
  splitterKey,
  stackMax,
} from '../../src/layout/widths';
import { FakeTransport, ManualClock, settle } from './support';

describe('width limits', () => {
  it.each([
    [960, 403, 460],
    [500, 210, 240],
    [300, 148, 180],
    [0, 148, 180],
  ])('at %i px the sidebar may reach %i and the list %i', (w, index, matrix) => {
    expect(indexMax(w)).toBe(index);
    expect(matrixMax(w)).toBe(matrix);
  });

  it('never lets a stack maximum fall below its minimum', () => {
    expect(stackMax(600)).toBe(440);
    expect(stackMax(100)).toBe(56);
  });

  it.each([
    // orientation, key, shift, value → result
    ['vertical', 'ArrowRight', true, 280, 312],
    ['vertical', 'ArrowLeft', false, 280, 272],
    ['vertical', 'ArrowLeft', true, 190, 180],
    ['vertical', 'ArrowRight', true, 450, 460],
    ['vertical', 'Home', false, 300, 180],
    ['vertical', 'End', false, 300, 460],
    ['horizontal', 'ArrowDown', false, 300, 308],
    ['horizontal', 'ArrowUp', true, 300, 268],
  ] as const)('%s %s (shift %s) from %i gives %i', (o, key, shift, value, expected) => {
    expect(splitterKey(o, key, shift, value, 180, 460)).toBe(expected);
  });

  it('ignores the other axis and other keys', () => {
    expect(splitterKey('vertical', 'ArrowUp', false, 200, 180, 460)).toBeNull();
    expect(splitterKey('horizontal', 'ArrowRight', false, 200, 56, 400)).toBeNull();
    expect(splitterKey('vertical', 'a', false, 200, 180, 460)).toBeNull();
  });

  it('drags by the distance moved, clamped and rounded', () => {
    expect(dragValue(268, 40.6, 148, 403)).toBe(309);
    expect(dragValue(268, -500, 148, 403)).toBe(148);
    expect(dragValue(268, 500, 148, 403)).toBe(403);
  });
});

describe('sidebar auto-fit', () => {
  // A monospace stand-in: 7 px a character.
  const mono = (t: string) => 7 * t.length;

  it('fits the widest upper-cased text plus the count column', () => {
    expect(sidebarTexts([])).toContain('FILE SIGNATURE INSPECTOR');
    expect(sidebarTexts([])).not.toContain('AGENT REQUESTS');
    expect(naturalIndexWidth(mono, [])).toBe(Math.ceil(103 + 7 * 24 + 21));
    expect(naturalIndexWidth(null, [])).toBe(268);
  });

  it('measures a vault with more tags than a call takes arguments', () => {
    const tags = Array.from({ length: 250_000 }, (_, i) => `t${i}`);
    expect(naturalIndexWidth(mono, tags)).toBe(Math.ceil(103 + 7 * 24 + 21));
  });

  it('grows with a long tag, but never beyond 42 % of the body', () => {
    const tag = 'a-very-long-tag-name-for-projects';
    const natural = naturalIndexWidth(mono, [tag]);
    expect(natural).toBe(Math.ceil(103 + 7 * tag.length + 21));
    expect(autoFitWidth(natural, 960)).toBe(natural);
    expect(autoFitWidth(natural, 700)).toBe(294);
    expect(autoFitWidth(100, 960)).toBe(148);
  });
});

describe('kind filters', () => {
  it('"keys" passes SSH and GPG keys only; groups pass their kinds', () => {
    const passing = (filter: string) => KINDS.map((k) => k.kind).filter((k) => kindFilterPasses(filter, k));
    expect(passing('keys')).toEqual(['ssh_key', 'gpg_key']);
    expect(passing('data')).toEqual(['note', 'two_factor_codes']);
    expect(passing('all')).toHaveLength(14);
    expect(passing('wifi')).toEqual(['wifi']);
  });

  it.each([
    ['infrastructure', 'env'],
    ['all', 'login'],
    ['keys', 'ssh_key'],
    ['vpn', 'vpn'],
    ['nonsense', 'login'],
  ])('a new item under %s is %s', (filter, kind) => {
    expect(kindForNewItem(filter)).toBe(kind);
  });
});

function chipWith(t: FakeTransport, clock = new ManualClock()) {
  const failures: unknown[] = [];
  const chip = new TotpChip('a'.repeat(32), createCommandApi(t), clock, (e) => failures.push(e));
  return { chip, clock, failures };
}

/**
 * The program's side of a code of `period` seconds on the test clock, which its wall clock may stand
 * behind: the seconds left as it counts them, and a code that names its period.
 */
function codeProgram(clock: ManualClock, period: number) {
  let behindMs = 0;
  const secs = () => Math.floor((clock.now() - behindMs) / 1000);
  const left = () => period - (secs() % period);
  const code = () => `code-${Math.floor(secs() / period)}`;
  const t = new FakeTransport()
    .reply('totp_remaining', left)
    .reply('copy_totp', { cleared_after_secs: 45 })
    .reply('generate_totp', () => ({ code: code(), expires_in: left(), period }));
  const asked = (cmd: string) => t.sent().filter((c) => c === cmd).length;
  return { t, left, code, asked, setBehind: (ms: number) => (behindMs = ms) };
}

/** Moves the clock on by whole seconds, letting each answer arrive as it would. */
async function seconds(clock: ManualClock, n: number) {
  for (let i = 0; i < n; i++) {
    clock.advance(1000);
    await settle();
  }
}

describe('TotpChip', () => {
  it.each([30, 60])(
    'a %i s code: counts down on the program\'s seconds, asking once when shown and once as each period ends',
    async (period) => {
      const clock = new ManualClock();
      // Mounted 0.4 s into a second: the count must still change on the whole seconds.
      clock.advance(400);
      const program = codeProgram(clock, period);
      const { chip } = chipWith(program.t, clock);
      chip.start();
      await settle();
      expect(program.asked('totp_remaining')).toBe(1);
      clock.advance(800);
      await settle();
      const wrong: string[] = [];
      for (let s = 0; s < 3 * period; s++) {
        if (chip.remaining !== program.left()) wrong.push(`${clock.now() % 1_000_000} ms: ${chip.remaining}, not ${program.left()}`);
        await seconds(clock, 1);
      }
      expect(wrong).toEqual([]);
      // Three period ends crossed.
      expect(program.asked('totp_remaining')).toBe(4);
      chip.stop();
      await seconds(clock, 2 * period);
      expect(program.asked('totp_remaining')).toBe(4);
      expect(clock.pending()).toBe(0);
    },
  );

  /** A chip of a 30 s code, mounted and copied 26 s into the period. */
  async function copiedLate() {
    const clock = new ManualClock();
    clock.advance(6000);
    const program = codeProgram(clock, 30);
    const { chip } = chipWith(program.t, clock);
    chip.start();
    await settle();
    await chip.copy();
    return { clock, program, chip, first: chip.code };
  }

  it('shows the code after a copy for 30 s, renews it as the period ends, and hides it', async () => {
    const { clock, program, chip, first } = await copiedLate();
    expect(first).toBe(program.code());
    expect(chip.remaining).toBe(4);
    expect(program.asked('copy_totp')).toBe(1);
    clock.advance(3999);
    await settle();
    expect(chip.code).toBe(first);
    expect(chip.remaining).toBe(1);
    clock.advance(1);
    await settle();
    expect(chip.code).toBe(program.code());
    expect(chip.code).not.toBe(first);
    expect(chip.remaining).toBe(30);
    // The new code's answer holds its seconds: no count asked for besides the first.
    expect(program.asked('totp_remaining')).toBe(1);
    await seconds(clock, 25);
    expect(chip.code).not.toBeNull();
    await seconds(clock, 1);
    expect(chip.code).toBeNull();
    // Hidden, the next period's end asks for the count alone.
    await seconds(clock, 4);
    expect(program.asked('generate_totp')).toBe(2);
    expect(program.asked('totp_remaining')).toBe(2);
    expect(chip.remaining).toBe(30);
    chip.stop();
  });

  it('counts on when the wall clock is set back: asks again at the end it had, and the code changes at the new end', async () => {
    const { clock, program, chip, first } = await copiedLate();
    // The machine's time goes back 2 s; the page's count runs on the monotonic clock.
    program.setBehind(2000);
    await seconds(clock, 4);
    expect(chip.code).toBe(first);
    expect(chip.remaining).toBe(2);
    await seconds(clock, 1);
    expect(chip.code).toBe(first);
    expect(chip.remaining).toBe(1);
    await seconds(clock, 1);
    expect(chip.code).toBe(program.code());
    expect(chip.code).not.toBe(first);
    expect(chip.remaining).toBe(30);
    expect(program.asked('generate_totp')).toBe(3);
    // In step again: one code a period.
    await seconds(clock, 29);
    expect(program.asked('generate_totp')).toBe(3);
    chip.stop();
  });

  it('hides the code on demand and drops an answer that arrives after', async () => {
    let release: (v: unknown) => void = () => {};
    const t = new FakeTransport()
      .reply('copy_totp', null)
      .reply('generate_totp', () => new Promise((r) => (release = r)));
    const { chip } = chipWith(t);
    chip.start();
    const copying = chip.copy();
    expect(chip.copying).toBe(true);
    // A second press while the first runs does nothing.
    await chip.copy();
    chip.hide();
    release({ code: '999999', expires_in: 10, period: 30 });
    await copying;
    expect(chip.code).toBeNull();
    expect(t.sent().filter((c) => c === 'generate_totp')).toHaveLength(1);
    chip.stop();
  });

  it('reports a failed copy; a count refused is kept by the wall clock and asked for again as the period ends', async () => {
    const t = new FakeTransport().reject('copy_totp', 'kind_mismatch').reject('totp_remaining', 'locked');
    const { chip, clock, failures } = chipWith(t);
    chip.start();
    await chip.copy();
    expect(failures).toEqual(['kind_mismatch']);
    expect(chip.code).toBeNull();
    // The test clock stands 20 s into a period.
    expect(chip.remaining).toBe(10);
    await seconds(clock, 1);
    expect(chip.remaining).toBe(9);
    await seconds(clock, 8);
    expect(chip.remaining).toBe(1);
    expect(t.sent().filter((c) => c === 'totp_remaining')).toHaveLength(1);
    await seconds(clock, 1);
    expect(chip.remaining).toBe(30);
    expect(t.sent().filter((c) => c === 'totp_remaining')).toHaveLength(2);
    chip.stop();
  });

  it.each([
    [6, false, '06'],
    [5, true, '05'],
    [1, true, '01'],
    [0, false, '00'],
    [30, false, '30'],
    [60, false, '60'],
    [6000, false, '99'],
    [-3, false, '00'],
  ])('%i s left: urgent %s, shown %s', (secs, urgent, text) => {
    expect(countdownUrgent(secs)).toBe(urgent);
    expect(countdownText(secs)).toBe(text);
  });
});

describe('debounces', () => {
  it('search: waits 150 ms after the last key, searches a blank query at once, Escape clears then leaves', async () => {
    const clock = new ManualClock();
    const searches: string[] = [];
    const store = { query: '', search: async () => void searches.push(store.query) };
    const typing = new SearchTyping(store, clock);
    typing.type('g');
    clock.advance(100);
    typing.type('gi');
    clock.advance(149);
    expect(searches).toEqual([]);
    clock.advance(1);
    expect(searches).toEqual(['gi']);
    typing.type('git');
    typing.type('  ');
    expect(searches).toEqual(['gi', '  ']);
    clock.advance(500);
    expect(searches).toEqual(['gi', '  ']);
    typing.type('x');
    expect(typing.escape()).toBe('stay');
    expect(store.query).toBe('');
    expect(typing.escape()).toBe('leave');
    clock.advance(500);
    expect(searches).toEqual(['gi', '  ', '']);
  });

  it('strength: scores 120 ms after the last change and drops an answer for older text', async () => {
    const clock = new ManualClock();
    const asked: string[] = [];
    const t = new FakeTransport().reply('estimate_password_strength', ({ candidate }: Record<string, unknown>) => {
      asked.push(candidate as string);
      return { score: 3, crack_display: 'centuries' };
    });
    const meter = new StrengthMeter(createCommandApi(t), clock);
    meter.set('abc');
    clock.advance(119);
    meter.set('abcd');
    clock.advance(120);
    await settle();
    expect(asked).toEqual(['abcd']);
    expect(meter.reading).toEqual({ lit: 4, score: 3, line: 'Offline guess · centuries' });
    meter.set('');
    expect(meter.reading.lit).toBe(0);
    expect(meter.reading.line).toBe('\u00a0');
    clock.advance(500);
    await settle();
    expect(asked).toEqual(['abcd']);
  });

  it('strength: a failed estimate lights nothing', async () => {
    const clock = new ManualClock();
    const meter = new StrengthMeter(createCommandApi(new FakeTransport().reject('estimate_password_strength', 'storage')), clock);
    meter.set('x');
    clock.advance(120);
    await settle();
    expect(meter.reading.lit).toBe(0);
  });
});

describe('capture watchdog log', () => {
  const element = (tag: string, text: string, inSecret: boolean, id = '') =>
    ({ tagName: tag.toUpperCase(), id, textContent: text, closest: () => (inSecret ? {} : null) }) as unknown as Element;

  it.each([
    // tag, text, inside a secret, id -> logged
    ['span', '123 456', true, '', 'span [secret]'],
    ['button', 'Resize', false, '', 'button'],
    ['div', 'Ocelot-Sextant-Quince-6620', false, 'detail', 'div#detail'],
    ['li', 'absurd adviser accrue aggregate', false, '', 'li'],
  ])('names a %s (text %j, in a secret: %s, id %j) as %j, never by its text', (tag, text, secret, id, logged) => {
    expect(describeElement(element(tag, text, secret, id))).toBe(logged);
  });

  it('keeps the last 16 releases, numbered', () => {
    const log = new CaptureLog();
    for (let i = 0; i < 20; i++) log.add('pointerup', `div ${i}`, i);
    expect(log.entries).toHaveLength(16);
    expect(log.entries[0]).toEqual({ seq: 5, time: 4, kind: 'pointerup', detail: 'div 4' });
  });
});
