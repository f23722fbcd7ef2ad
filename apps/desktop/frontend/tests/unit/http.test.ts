import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { httpTransport, tokenFromHash } from '../../src/bridge/http';
import { normalizeDrag } from '../../src/api/events';

// Node 18 has no global CustomEvent.
if (typeof globalThis.CustomEvent === 'undefined') {
  (globalThis as { CustomEvent: unknown }).CustomEvent = class<T> extends Event {
    readonly detail: T;
    constructor(type: string, init?: { detail: T }) {
      super(type);
      this.detail = init?.detail as T;
    }
  };
}

/** An event source the test drives: it opens when told and delivers named events. */
class FakeEventSource extends EventTarget {
  static OPEN = 1;
  static last: FakeEventSource | undefined;
  readyState = 0;
  constructor(readonly url: string) {
    super();
    FakeEventSource.last = this;
  }
  open(): void {
    this.readyState = 1;
    this.dispatchEvent(new Event('open'));
  }
  deliver(name: string, data: string): void {
    const e = new Event(name) as Event & { data: string };
    e.data = data;
    this.dispatchEvent(e);
  }
}

const respond = (status: number, body: string) => new Response(body, { status });

describe('HTTP carrier', () => {
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    vi.stubGlobal('EventSource', FakeEventSource);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('reads the token from the fragment', () => {
    expect(tokenFromHash('#token=abc123')).toBe('abc123');
    expect(tokenFromHash('#x=1&token=t')).toBe('t');
    expect(tokenFromHash('')).toBeUndefined();
    expect(tokenFromHash('#token=')).toBeUndefined();
  });

  it('posts the command with the token header and sorts answers into results, rejections and errors', async () => {
    const t = httpTransport(new EventTarget() as Document, 'tok');
    fetchMock.mockResolvedValueOnce(respond(200, '{"unlocked":true}'));
    await expect(t.invoke('vault_status', {})).resolves.toEqual({ unlocked: true });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/__zorv/invoke');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Zorv-Token']).toBe('tok');
    expect(JSON.parse(init.body)).toEqual({ cmd: 'vault_status', args: {} });

    fetchMock.mockResolvedValueOnce(respond(200, 'null'));
    await expect(t.invoke('lock_vault', {})).resolves.toBeNull();
    fetchMock.mockResolvedValueOnce(respond(400, '"locked"'));
    await expect(t.invoke('list_items', {})).rejects.toBe('locked');
    fetchMock.mockResolvedValueOnce(respond(401, '"missing or wrong token"'));
    await expect(t.invoke('list_items', {})).rejects.toBe('missing or wrong token');
    fetchMock.mockResolvedValueOnce(respond(413, 'not json'));
    await expect(t.invoke('list_items', {})).rejects.toBeInstanceOf(Error);
    fetchMock.mockResolvedValueOnce(respond(503, '"no command handler"'));
    await expect(t.invoke('list_items', {})).rejects.toBeInstanceOf(Error);
  });

  it('asks /__zorv/version with the token', async () => {
    const t = httpTransport(new EventTarget() as Document, 'tok');
    fetchMock.mockResolvedValueOnce(respond(200, '"1.0.1"'));
    await expect(t.appVersion()).resolves.toBe('1.0.1');
    expect(fetchMock.mock.calls[0][0]).toBe('/__zorv/version');
    expect(fetchMock.mock.calls[0][1].headers['X-Zorv-Token']).toBe('tok');
  });

  it('opens one event stream, resolves a subscription once it is live, and hands on its events', async () => {
    const doc = new EventTarget() as Document;
    const t = httpTransport(doc, 'a b');
    const locked = vi.fn();
    let live = false;
    const sub = t.listen('zorv://locked', locked).then((off) => {
      live = true;
      return off;
    });
    const second = t.listen('zorv://items-changed', () => {});
    const source = FakeEventSource.last!;
    expect(source.url).toBe('/__zorv/events?token=a%20b');
    await Promise.resolve();
    expect(live).toBe(false);
    source.open();
    const off = await sub;
    await second;
    expect(FakeEventSource.last).toBe(source);

    source.deliver('zorv://locked', '{"reason":"timeout"}');
    off();
    source.deliver('zorv://locked', '{"reason":"manual"}');
    expect(locked.mock.calls).toEqual([[{ reason: 'timeout' }]]);
  });

  it('turns the stream\'s menu choices into the document event and its drags into drag records', async () => {
    const doc = new EventTarget() as Document;
    const t = httpTransport(doc, 'tok');
    const menu = vi.fn();
    doc.addEventListener('zorv-menu-action', (e) => menu((e as CustomEvent).detail));
    const drags: unknown[] = [];
    const sub = t.onDrag((raw) => drags.push(normalizeDrag(raw)));
    FakeEventSource.last!.open();
    await sub;
    FakeEventSource.last!.deliver('zorv-menu-action', '"show_sidebar"');
    FakeEventSource.last!.deliver('zorv-drag', '{"kind":"drop","paths":["/tmp/a.csv"]}');
    expect(menu.mock.calls).toEqual([['show_sidebar']]);
    expect(drags).toEqual([{ kind: 'drop', paths: ['/tmp/a.csv'] }]);
  });
});
