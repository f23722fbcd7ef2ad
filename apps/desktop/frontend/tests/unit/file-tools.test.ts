import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { DeadMansClipboard } from '../../src/tools/dead-mans-clipboard.svelte';
import {
  bannerText,
  canSetClipboard,
  formatSize,
  hexRows,
  inspectErrorText,
  matchBadge,
  progressPercent,
  shredDoneText,
  shredErrorText,
  singleDroppedPath,
  timerText,
  timerTone,
} from '../../src/tools/file-tools';
import { Shredder } from '../../src/tools/shredder.svelte';
import { FakeTransport, ManualClock, settle } from './support';

describe('file tool texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [10485760, '10.0 MB'],
    [1073741824, '1.0 GB'],
    [5 * 1099511627776, '5120.0 GB'],
    [-1, '0 B'],
    [Number.NaN, '0 B'],
    ['12', '0 B'],
  ])('sizes %s as %s', (n, text) => expect(formatSize(n)).toBe(text));

  it('lays the preview out in rows of 16 with offsets and dimmed characters', () => {
    const preview = Array.from({ length: 300 }, (_, i) => i % 256);
    const rows = hexRows(preview);
    expect(rows).toHaveLength(16);
    expect(rows[0].offset).toBe('00000000');
    expect(rows[0].hex).toBe('00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F');
    expect(rows[15].offset).toBe('000000F0');
    expect(rows[2].chars.map((c) => c.text).join('')).toBe(' !"#$%&\'()*+,-./');
    expect(rows[7].chars.map((c) => [c.text, c.printable])).toContainEqual(['.', false]); // 0x7F
    expect(rows[7].chars[14]).toEqual({ text: '~', printable: true });
    const short = hexRows([0x89, 0x50, 0x4e]);
    expect(short).toEqual([
      { offset: '00000000', hex: '89 50 4E', chars: [{ text: '.', printable: false }, { text: 'P', printable: true }, { text: 'N', printable: true }] },
    ]);
    expect(hexRows([])).toEqual([]);
  });

  it.each([
    [15, '00:15', 'live'],
    [6, '00:06', 'live'],
    [5, '00:05', 'warn'],
    [1, '00:01', 'warn'],
    [0, '00:00', 'done'],
    [300, '05:00', 'live'],
    [65535, '1092:15', 'live'],
    [-3, '00:00', 'done'],
  ])('shows %i seconds as %s in the %s style', (s, text, tone) => {
    expect(timerText(s)).toBe(text);
    expect(timerTone(s)).toBe(tone);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [3, 3, 100],
    [4, 3, 100],
  ])('fills the bar for %i of %i to %i%%', (w, t, p) => expect(progressPercent(w, t)).toBe(p));

  it('tells the outcome, badges, errors and drops', () => {
    expect(shredDoneText(11 * 1048576, 3)).toBe('✓ File overwritten and removed. 11.0 MB • 3 passes.');
    expect(shredDoneText(10, 1)).toBe('✓ File overwritten and removed. 10 B • 1 pass.');
    expect(shredDoneText(10, 35)).toBe('✓ File overwritten and removed. 10 B • 35 passes.');
    expect(['match', 'mismatch', 'unknown', ''].map(matchBadge)).toEqual(['MATCH', 'MISMATCH', 'UNKNOWN', 'UNKNOWN']);
    expect(shredErrorText('vault_protected')).toBe('Cannot shred a vault file');
    expect(shredErrorText('busy')).toBe('A shred is already in progress.');
    expect(shredErrorText('verify_failed')).toBe('Unable to shred.');
    expect(shredErrorText('toString')).toBe('Unable to shred.');
    expect(inspectErrorText('is_directory')).toBe('Cannot inspect a directory');
    expect(inspectErrorText(undefined)).toBe('Unable to inspect.');
    expect(singleDroppedPath(['/a'])).toBe('/a');
    expect(singleDroppedPath(['/a', '/b'])).toBeNull();
    expect(singleDroppedPath([''])).toBeNull();
    expect(singleDroppedPath([])).toBeNull();
    expect(canSetClipboard('  ')).toBe(false);
    expect(canSetClipboard('••••••')).toBe(false);
    expect(canSetClipboard('s3cret')).toBe(true);
    expect(bannerText('none', true)).toBe('Clipboard will be wiped automatically.');
    expect(bannerText('none', false)).toBe('');
    expect(bannerText('expired', false)).toBe('Clipboard wiped. Paste a new secret to start again.');
  });
});

function shredderWith(size: number) {
  const t = new FakeTransport();
  const clock = new ManualClock();
  let finish: (v: unknown) => void = () => {};
  t.reply('preview_shred_target', { status: 'ready', path: '/d/f', name: 'f', bytes: size });
  t.reply('shred_file', () => new Promise((r) => (finish = r)));
  t.reply('shred_status', { active: true, bytes_written: size, bytes_total: 3 * size, pass: 2, passes: 3 });
  const s = new Shredder(createCommandApi(t), clock);
  return { t, clock, s, finish: (v: unknown) => finish(v) };
}

describe('the shredder surface', () => {
  it.each([
    [10485760, false],
    [10485761, true],
  ])('a %i-byte file is polled: %s', async (size, polled) => {
    const { t, clock, s, finish } = shredderWith(size);
    await s.drop(['/d/f']);
    s.askConfirm();
    const running = s.confirm();
    await settle();
    expect(s.progress).toEqual(polled ? { active: true, bytes_written: 0, bytes_total: 3 * size, pass: 1, passes: 3 } : null);
    clock.advance(1000);
    await settle();
    expect(t.sent().filter((c) => c === 'shred_status')).toHaveLength(polled ? 2 : 0);
    if (polled) expect(s.progress?.pass).toBe(2);
    finish({ status: 'success', bytes_overwritten: 3 * size, passes_completed: 3, storage_note: 'note' });
    await running;
    expect(clock.pending()).toBe(0);
    expect(s.progress).toBeNull();
    expect(s.selected).toBeNull();
    expect(s.confirmOpen).toBe(false);
    expect(s.outcome).toEqual({ ok: true, text: `✓ File overwritten and removed. 10.0 MB • 3 passes.`, note: 'note' });
  });

  it('keeps the selection on a cancelled panel, refuses two dropped files and shows errors by code', async () => {
    const { t, s, finish } = shredderWith(10);
    await s.drop(['/d/f']);
    t.reply('pick_shred_file', { status: 'cancelled' });
    await s.pick();
    expect(s.selected).toEqual({ name: 'f', size: 10, path: '/d/f' });
    await s.drop(['/a', '/b']);
    expect(s.outcome).toEqual({ ok: false, text: 'Cannot shred a directory' });
    expect(s.selected).not.toBeNull();
    s.askConfirm();
    const running = s.confirm();
    finish({ status: 'error', code: 'busy', message: 'A shred is already in progress.' });
    await running;
    expect(s.outcome).toEqual({ ok: false, text: 'A shred is already in progress.' });
    expect(s.selected).not.toBeNull(); // only a success clears it
    t.reply('preview_shred_target', { status: 'error', code: 'vault_protected', message: 'x' });
    await s.drop(['/v/vault.zorv']);
    expect(s.selected).toBeNull();
    expect(s.outcome).toEqual({ ok: false, text: 'Cannot shred a vault file' });
    t.reject('pick_shred_file', 'storage');
    await s.pick();
    expect(s.outcome).toEqual({ ok: false, text: 'Unable to shred.' });
  });

  it('sends nothing for an unknown method and resets to the standard one on leaving', async () => {
    const { t, s } = shredderWith(10);
    await s.drop(['/d/f']);
    s.passes = 7;
    await s.confirm();
    expect(t.sent()).not.toContain('shred_file');
    s.reset();
    expect([s.passes, s.selected, s.outcome]).toEqual([3, null, null]);
  });
});

describe("the dead-man's clipboard surface", () => {
  function clipboard() {
    const t = new FakeTransport();
    const clock = new ManualClock();
    let notice: string | null = null;
    let remaining = 15;
    let sessions = 0;
    t.reply('secure_clipboard_set', () => ({ id: `s${++sessions}`, expires_at: 0, ttl_seconds: 15 }));
    t.reply('secure_clipboard_status', (a: Record<string, unknown>) =>
      a.sessionId === `s${sessions}` && remaining > 0 ? { status: 'active', remaining_seconds: remaining } : { status: 'expired' },
    );
    const c = new DeadMansClipboard(createCommandApi(t), clock, {
      succeed: (text) => (notice = text),
      dismissNotice: () => (notice = null),
      noticeText: () => notice,
    });
    return {
      t,
      clock,
      c,
      notice: () => notice,
      setNotice: (n: string) => (notice = n),
      tick: (s: number) => (remaining = s),
    };
  }

  it('counts down from what the core reports, then shows the expired banner', async () => {
    const { t, clock, c, notice, tick } = clipboard();
    c.text = 'temporary';
    await c.set();
    await settle();
    expect(t.calls.find((x) => x.cmd === 'secure_clipboard_set')?.args).toEqual({ text: 'temporary', ttlSeconds: 15 });
    expect([c.text, c.remaining, c.canSet, notice()]).toEqual(['••••••', 15, false, 'Copied to clipboard']);
    tick(5);
    clock.advance(250);
    await settle();
    expect(c.remaining).toBe(5);
    clock.advance(2000);
    expect(notice()).toBeNull();
    tick(0);
    clock.advance(250);
    await settle();
    expect([c.session, c.remaining, c.text, c.banner]).toEqual([null, 0, '', 'expired']);
    expect(clock.pending()).toBe(0);
  });

  it('clears at once, leaves another notice alone and clears the running session on leaving', async () => {
    const { t, clock, c, notice, setNotice } = clipboard();
    c.text = 'one';
    await c.set();
    await settle();
    setNotice('Something else');
    c.clearNow();
    expect([c.session, c.text, c.banner]).toEqual([null, '', 'cleared']);
    expect(t.calls.at(-1)).toEqual({ cmd: 'secure_clipboard_clear', args: { sessionId: 's1' } });
    clock.advance(2000);
    expect(notice()).toBe('Something else');
    c.text = 'two';
    await c.set();
    await settle();
    expect(c.session?.id).toBe('s2');
    c.leave();
    expect(t.calls.at(-1)).toEqual({ cmd: 'secure_clipboard_clear', args: { sessionId: 's2' } });
    expect(clock.pending()).toBe(0);
  });
});
