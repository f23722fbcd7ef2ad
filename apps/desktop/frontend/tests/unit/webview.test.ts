import { describe, expect, it, vi } from 'vitest';
import { findMessageHandler, webviewTransport, type ShellHooks } from '../../src/bridge/webview';
import { createCommandApi } from '../../src/api/commands';
import { normalizeDrag, onDrag } from '../../src/api/events';
import { settle } from './support';

/** A window whose shell answers the way the desktop window's message handler does. */
function fakeWindow(answer: (message: Record<string, unknown>) => unknown) {
  const posted: Record<string, unknown>[] = [];
  const win = {
    webkit: {
      messageHandlers: {
        zorv: {
          postMessage: vi.fn(async (m: Record<string, unknown>) => {
            posted.push(m);
            return answer(m);
          }),
        },
      },
    },
  } as unknown as Window & { __zorv: ShellHooks };
  return { win, posted };
}

describe('webview carrier', () => {
  it('is found only when the shell installed its handler', () => {
    expect(findMessageHandler({})).toBeUndefined();
    expect(findMessageHandler({ webkit: { messageHandlers: {} } })).toBeUndefined();
    expect(findMessageHandler(fakeWindow(() => null).win)).toBeDefined();
  });

  it('posts {cmd, args} and resolves with the value, or rejects with the bare error', async () => {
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

  it('answers null for a command without result and rejects a reply of another shape', async () => {
    const { win } = fakeWindow((m) => (m.cmd === 'lock_vault' ? { ok: true } : 'garbage'));
    const t = webviewTransport(win, findMessageHandler(win)!);
    await expect(t.invoke('lock_vault', {})).resolves.toBeNull();
    await expect(t.invoke('x', {})).rejects.toBeInstanceOf(Error);
  });

  it('asks the shell for the version with {shell: "app_version"}', async () => {
    const { win, posted } = fakeWindow(() => ({ ok: true, value: '1.0.1' }));
    await expect(webviewTransport(win, findMessageHandler(win)!).appVersion()).resolves.toBe('1.0.1');
    expect(posted).toEqual([{ shell: 'app_version' }]);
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
    await settle();
    expect(posted[1]).toEqual({ cmd: 'debug_frontend_reject', args: { site: 'get_item', kind: 'folded:invalid args `id`' } });
  });
});
