import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { burnedNumbers, listedFields, toggleBurned } from '../../src/detail/labels';
import { RevealSlot } from '../../src/detail/reveal.svelte';
import { GeneratorPanelState } from '../../src/generator/generator-panel.svelte';
import type { FieldView } from '../../src/items';
import { FakeTransport, ManualClock, settle } from './support';

describe('a revealed value', () => {
  it('shows for 30 seconds, restarts on a second reveal, and drops a late answer after a hide', async () => {
    const clock = new ManualClock();
    const failures: unknown[] = [];
    const slot = new RevealSlot(clock, (e) => failures.push(e));
    await slot.reveal(async () => ({ value: 's3cret' }));
    expect([slot.value, slot.left]).toEqual(['s3cret', 30]);
    clock.advance(20_000);
    await slot.reveal(async () => ({ value: 's3cret' }));
    clock.advance(29_000);
    expect([slot.value, slot.left]).toEqual(['s3cret', 1]);
    clock.advance(1_000);
    expect([slot.value, slot.left]).toEqual([null, 0]);
    expect(clock.pending()).toBe(0);

    let answer: (v: unknown) => void = () => {};
    const late = slot.reveal(() => new Promise((r) => (answer = r)));
    slot.hide();
    answer({ value: 'late' });
    await late;
    expect(slot.value).toBeNull();

    await slot.reveal(async () => Promise.reject('locked'));
    expect(failures).toEqual(['locked']);
  });

  it('keeps the copy notice until the clipboard epoch moves', async () => {
    const slot = new RevealSlot(new ManualClock(), () => {});
    await slot.copy(async () => ({ cleared_after_secs: 45 }), 3);
    expect(slot.copiedSecs).toBe(45);
    slot.clipboardMoved(3);
    expect(slot.copiedSecs).toBe(45);
    slot.clipboardMoved(4);
    expect(slot.copiedSecs).toBeNull();
  });
});

describe('viewer rows and burned codes', () => {
  const f = (name: string, kind: FieldView['kind'] = 'text', branch?: string): FieldView => ({ name, kind, branch, value: '' });

  it.each<[string, FieldView[], string[]]>([
    ['note', [f('body'), f('extra')], ['extra']],
    ['api_key', [f('token', 'secret'), f('environment'), f('provider')], ['token', 'provider']],
    ['credit_card', [f('card_number', 'secret'), f('card_last4')], ['card_number']],
    ['vpn', [f('config'), f('endpoint')], ['endpoint']],
    ['authenticator', [f('issuer'), f('secret', 'secret')], []],
    ['two_factor_codes', [f('used'), f('01', 'secret'), f('label')], ['label']],
    ['env', [f('notes'), f('A', 'secret'), f('A', 'secret', 'prod')], ['notes', 'A']],
  ])('%s lists its own rows', (kind, fields, names) => {
    expect(listedFields(kind, fields, (x) => (x.branch ?? '') === '').map((x) => x.name)).toEqual(names);
  });

  it('reads and toggles burned numbers', () => {
    expect(burnedNumbers(' 2, 5,x,0,2,-1, 3 ')).toEqual([2, 5, 3]);
    expect(toggleBurned([2, 5], 3)).toEqual([2, 5, 3]);
    expect(toggleBurned([2, 3, 5], 3)).toEqual([2, 5]);
  });
});

describe('generator panel', () => {
  it('sends the clamped request, wipes values it replaces, and wipes on failure', async () => {
    const transport = new FakeTransport();
    let n = 0;
    transport.reply('generate_secret', () => ({ values: [`v${++n}`] }));
    const panel = new GeneratorPanelState(createCommandApi(transport));
    panel.settings.password.length = 500;
    panel.settings.batch = 0;
    await panel.generate();
    expect(panel.value).toBe('v1');
    expect(transport.calls[0].args.request).toMatchObject({ mode: 'password', length: 128, count: 1, exclude_lookalikes: true });
    const old = panel.values;
    await panel.generate();
    expect(old).toEqual(['']);
    expect(panel.value).toBe('v2');
    transport.reject('generate_secret', 'kind_mismatch');
    await panel.generate();
    await settle();
    expect([panel.value, panel.error]).toEqual([null, 'Could not generate.']);
    panel.settings.password.uppercase = panel.settings.password.lowercase = false;
    panel.settings.password.digits = panel.settings.password.symbols = false;
    const sent = transport.sent().length;
    await panel.generate();
    expect(transport.sent().length).toBe(sent);
  });

  it('in passphrase mode shows no value, so copy, use and save have nothing to act on', async () => {
    const transport = new FakeTransport();
    let n = 0;
    transport.reply('generate_secret', () => ({ values: [`pw${++n}`, `pw${++n}`] }));
    const panel = new GeneratorPanelState(createCommandApi(transport));
    panel.settings.batch = 2;
    await panel.generate();
    expect(panel.value).toBe('pw1');
    const drawn = panel.values;

    panel.chooseMode('passphrase');
    expect([panel.value, panel.take()]).toEqual([null, null]);
    expect(drawn).toEqual(['', '']);
    await panel.copy();
    expect(transport.sent().filter((c) => c === 'copy_generated')).toEqual([]);

    // A password that arrives after the switch is not kept either.
    panel.chooseMode('password');
    panel.chooseMode('passphrase');
    await settle();
    expect([panel.value, panel.values]).toEqual([null, []]);

    panel.chooseMode('password');
    await settle();
    expect(panel.value).toBe('pw5');
    await panel.copy();
    expect(transport.calls.filter((c) => c.cmd === 'copy_generated').map((c) => c.args.value)).toEqual(['pw5']);
  });
});
