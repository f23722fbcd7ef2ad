import { httpTransport, tokenFromHash } from './http';
import type { Transport } from './transport';
import { findMessageHandler, webviewTransport } from './webview';

export type { DragRecord, Transport, Unsubscribe } from './transport';
export { MENU_DOCUMENT_EVENT } from './transport';

/** The carrier the page runs under: the window shell's when present, else the test shell's. */
export function connect(win: Window): Transport {
  const handler = findMessageHandler(win);
  if (handler) return webviewTransport(win, handler);
  // Without a token every call is refused, and the page shows that as any failed start.
  return httpTransport(win.document, tokenFromHash(win.location.hash) ?? '');
}
