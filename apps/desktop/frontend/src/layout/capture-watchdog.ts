// Releases pointer captures that outlived their drag (for example when the window lost focus before
// the pointer came up), so a stale capture cannot swallow later clicks. Each release is logged for the
// developer with the element's tag and id, never its text (which can be a revealed secret).

export interface CaptureLogEntry {
  seq: number;
  time: number;
  kind: string;
  detail: string;
}

export const CAPTURE_LOG_SIZE = 16;

export class CaptureLog {
  readonly entries: CaptureLogEntry[] = [];
  private seq = 0;

  add(kind: string, detail: string, time: number): void {
    this.entries.push({ seq: ++this.seq, time, kind, detail });
    if (this.entries.length > CAPTURE_LOG_SIZE) this.entries.shift();
  }
}

/** How the log names an element: by its tag and id, never by its text. */
export function describeElement(el: Element): string {
  const tag = el.tagName.toLowerCase();
  if (el.closest('[data-secret]')) return `${tag} [secret]`;
  return el.id ? `${tag}#${el.id}` : tag;
}

export function installCaptureWatchdog(win: Window, log: CaptureLog): () => void {
  const holders = (pointerId: number): Element[] =>
    Array.from(win.document.querySelectorAll('*')).filter((el) => el.hasPointerCapture?.(pointerId));

  const release = (kind: string, pointerId: number, except?: EventTarget | null) => {
    for (const el of holders(pointerId)) {
      if (el === except) continue;
      el.releasePointerCapture(pointerId);
      log.add(kind, describeElement(el), Date.now());
    }
  };

  const down = (e: PointerEvent) => {
    const under = win.document.elementFromPoint(e.clientX, e.clientY);
    if (under && under !== e.target) release('stale-capture', e.pointerId);
  };
  const up = (e: PointerEvent) => {
    // Release after the element's own handlers ran, so a drag still sees its end.
    win.setTimeout(() => release(e.type, e.pointerId), 0);
  };

  win.addEventListener('pointerdown', down, true);
  win.addEventListener('pointerup', up, true);
  win.addEventListener('pointercancel', up, true);
  return () => {
    win.removeEventListener('pointerdown', down, true);
    win.removeEventListener('pointerup', up, true);
    win.removeEventListener('pointercancel', up, true);
  };
}
