// The test shell's carrier: commands as POST /__zorv/invoke with the token in a header, events from
// one server-sent-event stream (the token in its URL, since an event source cannot send headers).
// The stream also carries the menu choices the window shell would dispatch as a document event, and
// the window's drags.

import { HandlerRegistry, MENU_DOCUMENT_EVENT, type Transport, type Unsubscribe } from './transport';

const DRAG_STREAM_EVENT = 'zorv-drag';

/** The token the test shell put in the page's address: "#token=…". */
export function tokenFromHash(hash: string): string | undefined {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const token = params.get('token');
  return token ? token : undefined;
}

function parseData(data: unknown): unknown {
  if (typeof data !== 'string' || data === '') return null;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

export function httpTransport(doc: Document, token: string): Transport {
  const events = new HandlerRegistry();
  const drags = new HandlerRegistry();
  const subscribed = new Set<string>();
  let source: EventSource | undefined;
  let live: Promise<void> | undefined;

  const stream = (): Promise<void> => {
    if (!live) {
      source = new EventSource(`/__zorv/events?token=${encodeURIComponent(token)}`);
      const s = source;
      live = new Promise<void>((resolve) => {
        if (s.readyState === EventSource.OPEN) resolve();
        s.addEventListener('open', () => resolve());
      });
      s.addEventListener(MENU_DOCUMENT_EVENT, (e) => {
        doc.dispatchEvent(new CustomEvent(MENU_DOCUMENT_EVENT, { detail: parseData((e as MessageEvent).data) }));
      });
      s.addEventListener(DRAG_STREAM_EVENT, (e) => drags.dispatch('drag', parseData((e as MessageEvent).data)));
    }
    return live;
  };

  const call = async (path: string, init: RequestInit): Promise<unknown> => {
    const res = await fetch(path, {
      ...init,
      headers: { ...(init.headers ?? {}), 'X-Zorv-Token': token },
      cache: 'no-store',
    });
    const text = await res.text();
    if (res.status === 200) return text === '' ? null : JSON.parse(text);
    if (res.status >= 400 && res.status < 500) {
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch {
        throw new Error(`HTTP ${res.status}`);
      }
      // A rejection is the bare value the program answered with.
      throw value;
    }
    throw new Error(`HTTP ${res.status}`);
  };

  return {
    kind: 'http',
    invoke(cmd, args) {
      return call('/__zorv/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
    },
    async listen(event, h): Promise<Unsubscribe> {
      const off = events.add(event, h);
      if (!subscribed.has(event)) {
        subscribed.add(event);
        void stream();
        source!.addEventListener(event, (e) => events.dispatch(event, parseData((e as MessageEvent).data)));
      }
      await stream();
      return off;
    },
    async appVersion() {
      return String(await call('/__zorv/version', { method: 'GET' }));
    },
    async onDrag(h): Promise<Unsubscribe> {
      const off = drags.add('drag', h);
      await stream();
      return off;
    },
  };
}
