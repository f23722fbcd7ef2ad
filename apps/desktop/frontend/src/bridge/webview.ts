// The desktop window's carrier: commands through the "zorv" script message handler, whose reply is
// {ok: true, value} or {ok: false, error}; events and drags through calls the shell makes into
// window.__zorv; menu choices also arrive as the document event the shell dispatches itself.

import { HandlerRegistry, type Transport, type Unsubscribe } from './transport';

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: { zorv?: MessageHandler } };
  __zorv?: ShellHooks;
}

export interface ShellHooks {
  emit(name: string, payload: unknown): void;
  drag(record: unknown): void;
}

/** The message handler of the window shell, when the page runs inside it. */
export function findMessageHandler(win: unknown): MessageHandler | undefined {
  const handler = (win as WebkitWindow | undefined)?.webkit?.messageHandlers?.zorv;
  return handler && typeof handler.postMessage === 'function' ? handler : undefined;
}

function settle(reply: unknown): unknown {
  if (reply && typeof reply === 'object' && 'ok' in reply) {
    const r = reply as { ok: unknown; value?: unknown; error?: unknown };
    if (r.ok === true) return r.value ?? null;
    throw r.error;
  }
  // A reply of another shape is the shell's own fault; the caller sees it as a rejection.
  throw new Error('malformed reply from the window shell');
}

export function webviewTransport(win: Window & WebkitWindow, handler: MessageHandler): Transport {
  const events = new HandlerRegistry();
  const drags = new HandlerRegistry();
  const hooks: ShellHooks = {
    emit: (name, payload) => events.dispatch(String(name), payload),
    drag: (record) => drags.dispatch('drag', record),
  };
  Object.defineProperty(win, '__zorv', { value: hooks, configurable: false, writable: false });

  return {
    kind: 'webview',
    async invoke(cmd, args) {
      return settle(await handler.postMessage({ cmd, args }));
    },
    async listen(event, h): Promise<Unsubscribe> {
      return events.add(event, h);
    },
    async appVersion() {
      return String(settle(await handler.postMessage({ shell: 'app_version' })));
    },
    async onDrag(h): Promise<Unsubscribe> {
      return drags.add('drag', h);
    },
  };
}
