import { describe, expect, it, vi } from 'vitest';
import { exchange, findMessageHandler, webviewTransport, type ShellHooks } from '../../src/bridge/webview';
import { createCommandApi } from '../../src/api/commands';
import { normalizeDrag, onDrag } from '../../src/api/events';
import { ProgramEnd } from './program-end.mjs';
import { settle } from './support';

type Message = Record<string, unknown>;

/**
 * A window whose shell answers the way the desktop window's message handler does: the channel's key
 * on {shell: "channel"}, every command sealed both ways, each answer's JSON as the text the call is
 * rejected with. `answer` gives the envelope for a command (or for a shell request); a `{plain}` answer
 * goes back unsealed as it is.
 */
function fakeWindow(answer: (message: Message) => unknown) {
  const program = new ProgramEnd();
  const posted: Message[] = [];
  const wire: unknown[] = [];
  const respond = (m: Message): unknown => {
    if (m.shell === 'channel') return { ok: true, value: { key: program.open(String(m.key)) } };
    if ('shell' in m) return answer(m);
    const command = JSON.parse(program.unseal(String(m.sealed))) as Message;
    posted.push(command);
    const reply = answer(command) as { plain?: unknown };
    if (reply && typeof reply === 'object' && 'plain' in reply) return reply.plain;
    return { sealed: program.seal(JSON.stringify(reply)) };
  };
  const win = {
    webkit: {
      messageHandlers: {
        zorv: {
          postMessage: vi.fn(async (m: Message) => {
            wire.push(m);
            throw new Error(JSON.stringify(respond(m)));
          }),
        },
      },
    },
  } as unknown as Window & { __zorv: ShellHooks };
  return { win, posted, wire, program };
}

describe('webview carrier', () => {
  it('is found only when the shell installed its handler', () => {
    expect(findMessageHandler({})).toBeUndefined();
    expect(findMessageHandler({ webkit: { messageHandlers: {} } })).toBeUndefined();
    expect(findMessageHandler(fakeWindow(() => null).win)).toBeDefined();
  });

  it('seals {cmd, args} and resolves with the value, or rejects with the bare error', async () => {
    const { win, posted } = fakeWindow((m) =>
      m.cmd === 'vault_status' ? { ok: true, value: { unlocked: false } } : { ok: false, error: 'locked' },
    );
    const t = webviewTransport(win, findMessageHandler(win)!);
    await expect(t.invoke('vault_status', {})).resolves.toEqual({ unlocked: false });
    await expect(t.invoke('list_items', {})).rejects.toBe('locked');
    expect(posted).toEqual([
      { cmd: 'vault_status', args: {} },
      { cmd: 'list_items', args: {} },
    ]);
  });

  it('sends no password and receives no revealed value in the clear', async () => {
    const password = 'Quokka-Marmalade-Zeppelin-4471';
    const revealed = 'Ocelot-Sextant-Quince-6620';
    const { win, wire, posted } = fakeWindow((m) =>
      m.cmd === 'reveal_field' ? { ok: true, value: { value: revealed } } : { ok: true, value: null },
    );
    const t = webviewTransport(win, findMessageHandler(win)!);
    await t.invoke('open_vault', { password });
    await expect(t.invoke('reveal_field', { itemId: 'a', field: 'password' })).resolves.toEqual({ value: revealed });
    expect(posted[0]).toEqual({ cmd: 'open_vault', args: { password } });
    // Only the key exchange and the sealed texts crossed, each sealed text under a nonce of its own.
    expect(wire.map((m) => Object.keys(m as Message))).toEqual([['shell', 'key'], ['sealed'], ['sealed']]);
    const text = JSON.stringify(wire);
    expect(text).not.toContain(password);
    expect(text).not.toContain(revealed);
    expect(text).not.toContain('open_vault');
  });

  it.each([
    ['a plain refusal of the shell', { plain: { ok: false, error: 'channel' } }, 'channel'],
    ['an answer of another shape', 'garbage', Error],
    ['no answer at all', { plain: null }, Error],
  ])('rejects %s', async (_what, reply, rejection) => {
    const { win } = fakeWindow(() => reply);
    const t = webviewTransport(win, findMessageHandler(win)!);
    const outcome = expect(t.invoke('x', {})).rejects;
    await (rejection === Error ? outcome.toBeInstanceOf(Error) : outcome.toBe(rejection));
  });

  it.each([
    ['resolves (WebKit answered, not the shell)', async () => ({ ok: true, value: 1 })],
    [
      'rejects with a text that is not JSON',
      async () => {
        throw new Error('no handler');
      },
    ],
  ])('fails a call that %s', async (_what, postMessage) => {
    await expect(exchange({ postMessage }, { shell: 'app_version' })).rejects.toBeInstanceOf(Error);
  });

  it('refuses an answer sealed the other way or tampered with', async () => {
    for (const forge of [
      (p: ProgramEnd, text: string) => p.seal(text, 'page'),
      (p: ProgramEnd, text: string) => p.sealTampered(text),
    ]) {
      const { win, program } = fakeWindow(() => ({ plain: { sealed: forge(program, '{"ok":true,"value":1}') } }));
      await expect(webviewTransport(win, findMessageHandler(win)!).invoke('x', {})).rejects.toBeDefined();
    }
  });

  it('answers null for a command without result', async () => {
    const { win } = fakeWindow(() => ({ ok: true }));
    await expect(webviewTransport(win, findMessageHandler(win)!).invoke('lock_vault', {})).resolves.toBeNull();
  });

  it('asks the shell for the version with {shell: "app_version"}, unsealed', async () => {
    const { win, wire } = fakeWindow(() => ({ ok: true, value: '1.0.1' }));
    await expect(webviewTransport(win, findMessageHandler(win)!).appVersion()).resolves.toBe('1.0.1');
    expect(wire).toContainEqual({ shell: 'app_version' });
  });

  it('hands events the shell emits to the subscribers of that name until they unsubscribe', async () => {
    const { win } = fakeWindow(() => null);
    const api = createCommandApi(webviewTransport(win, findMessageHandler(win)!));
    const locked = vi.fn();
    const other = vi.fn();
    const off = await api.listen('zorv://locked', locked);
    await api.listen('zorv://items-changed', other);
    win.__zorv.emit('zorv://locked', { reason: 'timeout' });
    off();
    win.__zorv.emit('zorv://locked', { reason: 'manual' });
    expect(locked.mock.calls).toEqual([[{ reason: 'timeout' }]]);
    expect(other).not.toHaveBeenCalled();
  });

  it('a throwing subscriber does not keep the event from the next', async () => {
    const { win } = fakeWindow(() => null);
    const t = webviewTransport(win, findMessageHandler(win)!);
    const second = vi.fn();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await t.listen('zorv://items-changed', () => {
      throw new Error('boom');
    });
    await t.listen('zorv://items-changed', second);
    win.__zorv.emit('zorv://items-changed', {});
    expect(second).toHaveBeenCalledOnce();
    spy.mockRestore();
  });

  it('turns the shell\'s drags into records with paths only on a drop', async () => {
    const { win } = fakeWindow(() => null);
    const t = webviewTransport(win, findMessageHandler(win)!);
    const records: unknown[] = [];
    await onDrag(t, (r) => records.push(r));
    win.__zorv.drag({ kind: 'enter', paths: ['/a'] });
    win.__zorv.drag({ kind: 'drop', paths: ['/a', 7, '/b'] });
    win.__zorv.drag({ kind: 'cancelled' });
    win.__zorv.drag(null);
    await settle();
    expect(records).toEqual([
      { kind: 'enter', paths: [] },
      { kind: 'drop', paths: ['/a', '/b'] },
      { kind: 'leave', paths: [] },
      { kind: 'leave', paths: [] },
    ]);
    expect(normalizeDrag({ kind: 'over' })).toEqual({ kind: 'over', paths: [] });
  });

  it('a rejected command through the webview is reported and folded like any other', async () => {
    const { win, posted } = fakeWindow((m) => (m.cmd === 'get_item' ? { ok: false, error: 'invalid args `id`' } : { ok: true, value: null }));
    const api = createCommandApi(webviewTransport(win, findMessageHandler(win)!));
    await expect(api.getItem('zz')).rejects.toBe('storage');
    // The report is sealed on the crypto thread pool, which a busy machine answers after any fixed
    // number of turns of the event loop: wait for the report itself.
    await vi.waitFor(
      () => expect(posted[1]).toEqual({ cmd: 'debug_frontend_reject', args: { site: 'get_item', kind: 'folded:invalid args `id`' } }),
      { timeout: 10_000 },
    );
  });
});
