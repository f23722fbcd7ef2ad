// The desktop window's carrier: commands through the "zorv" script message handler, whose answer is
// {ok: true, value} or {ok: false, error}; events and drags through calls the shell makes into
// window.__zorv; menu choices also arrive as the document event the shell dispatches itself.
//
// Commands and their answers cross sealed: the page agrees a key with the program once (ECDH on P-256,
// HKDF-SHA-256 over both public keys) and sends {sealed} for {cmd, args}; the answer's envelope comes
// back as {sealed} too. The program's process copies every message through buffers of the web view it
// cannot wipe; sealed, those copies are worthless once the page's web process and the program's half
// of the key are gone, which every lock sees to. Only the program's version and the key exchange
// itself are asked for in the clear.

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

/**
 * One call to the window shell. The shell gives every answer as the text of the reply's error (the
 * answer's JSON) and never as a script value, which the program's process would have to make in a
 * script context that WebKit drops soon after the call (strings of a late answer were then read after
 * they were freed). So the call's rejection carries the answer; a rejection whose text is not JSON is
 * WebKit's own failure, and a call that resolves was not answered by the shell.
 */
export async function exchange(handler: MessageHandler, message: unknown): Promise<unknown> {
  const text = await handler.postMessage(message).then(
    () => undefined,
    (e: unknown) => (e instanceof Error ? e.message : String(e)),
  );
  if (text === undefined) throw new Error('malformed reply from the window shell');
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`the window shell failed: ${text}`);
  }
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

export const CHANNEL_INFO = 'zorv page channel v1';
export const FROM_PAGE = 'page';
export const FROM_PROGRAM = 'program';
const NONCE_BYTES = 12;

export function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

const utf8 = new TextEncoder();

/** The page's half of the sealed channel. */
export interface Channel {
  seal(text: string): Promise<string>;
  open(sealed: string): Promise<string>;
}

/** Agrees the channel's key with the shell behind `handler`. */
export async function openChannel(handler: MessageHandler, subtle: SubtleCrypto, crypto: Crypto): Promise<Channel> {
  const curve = { name: 'ECDH', namedCurve: 'P-256' } as const;
  const pair = (await subtle.generateKey(curve, false, ['deriveBits'])) as CryptoKeyPair;
  const ours = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  const answer = settle(await exchange(handler, { shell: 'channel', key: toBase64(ours) })) as { key?: unknown };
  if (typeof answer?.key !== 'string') throw new Error('malformed reply from the window shell');
  const theirs = fromBase64(answer.key);
  const peer = await subtle.importKey('raw', theirs, curve, false, []);
  const shared = new Uint8Array(await subtle.deriveBits({ name: 'ECDH', public: peer }, pair.privateKey, 256));
  const material = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  shared.fill(0);
  const salt = new Uint8Array(ours.length + theirs.length);
  salt.set(ours);
  salt.set(theirs, ours.length);
  const key = await subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(CHANNEL_INFO) },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
  return {
    async seal(text) {
      const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
      const sealed = new Uint8Array(
        await subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: utf8.encode(FROM_PAGE) }, key, utf8.encode(text)),
      );
      const out = new Uint8Array(NONCE_BYTES + sealed.length);
      out.set(nonce);
      out.set(sealed, NONCE_BYTES);
      return toBase64(out);
    },
    async open(sealed) {
      const bytes = fromBase64(sealed);
      const plain = await subtle.decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(0, NONCE_BYTES), additionalData: utf8.encode(FROM_PROGRAM) },
        key,
        bytes.subarray(NONCE_BYTES),
      );
      return new TextDecoder().decode(plain);
    },
  };
}

export function webviewTransport(
  win: Window & WebkitWindow,
  handler: MessageHandler,
  crypto: Crypto = globalThis.crypto,
): Transport {
  const events = new HandlerRegistry();
  const drags = new HandlerRegistry();
  const hooks: ShellHooks = {
    emit: (name, payload) => events.dispatch(String(name), payload),
    drag: (record) => drags.dispatch('drag', record),
  };
  Object.defineProperty(win, '__zorv', { value: hooks, configurable: false, writable: false });

  // Opened once, at start; a page that cannot open it fails every command alike.
  const channel = openChannel(handler, crypto.subtle, crypto);
  channel.catch(() => {});

  return {
    kind: 'webview',
    async invoke(cmd, args) {
      const sealed = await channel;
      const reply = await exchange(handler, { sealed: await sealed.seal(JSON.stringify({ cmd, args })) });
      if (reply && typeof reply === 'object' && typeof (reply as { sealed?: unknown }).sealed === 'string') {
        return settle(JSON.parse(await sealed.open((reply as { sealed: string }).sealed)));
      }
      // The shell refused the message itself (an unknown channel, a malformed one): never sealed.
      return settle(reply);
    },
    async listen(event, h): Promise<Unsubscribe> {
      return events.add(event, h);
    },
    async appVersion() {
      return String(settle(await exchange(handler, { shell: 'app_version' })));
    },
    async onDrag(h): Promise<Unsubscribe> {
      return drags.add('drag', h);
    },
  };
}
