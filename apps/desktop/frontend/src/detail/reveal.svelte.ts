// One revealable secret: the value for at most 30 seconds, the copy notice until the program reports
// the clipboard cleared. The value lives here and nowhere else, and is dropped on every way out.

import type { Clock } from '../format/clock';
import { startCountdown } from '../format/countdown';

export const REVEAL_SECS = 30;

function valueOf(answer: unknown): string {
  const v = (answer as { value?: unknown } | null)?.value;
  return typeof v === 'string' ? v : '';
}

function clearsAfter(answer: unknown): number {
  const n = (answer as { cleared_after_secs?: unknown } | null)?.cleared_after_secs;
  return typeof n === 'number' ? n : 45;
}

export class RevealSlot {
  value = $state<string | null>(null);
  left = $state(0);
  /** Seconds of the clear announced by the last copy, while its notice shows. */
  copiedSecs = $state<number | null>(null);
  busy = $state(false);
  private copyEpoch = 0;
  private cancel: (() => void) | null = null;
  /** Reveals asked for, so an answer that arrives after a hide is dropped. */
  private asked = 0;

  constructor(
    private readonly clock: Clock,
    private readonly fail: (err: unknown) => void,
  ) {}

  async reveal(fetch: () => Promise<unknown>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    const mine = ++this.asked;
    try {
      const answer = await fetch();
      if (mine === this.asked) this.show(valueOf(answer));
    } catch (err) {
      this.fail(err);
    } finally {
      this.busy = false;
    }
  }

  private show(value: string): void {
    this.cancel?.();
    this.value = value;
    this.cancel = startCountdown(REVEAL_SECS, (left) => (this.left = left), () => this.hide(), this.clock);
  }

  async copy(call: () => Promise<unknown>, clipboardEpoch: number): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      const answer = await call();
      this.copiedSecs = clearsAfter(answer);
      this.copyEpoch = clipboardEpoch;
    } catch (err) {
      this.fail(err);
    } finally {
      this.busy = false;
    }
  }

  /** The program cleared the clipboard (or the vault locked): the copy notice ends. */
  clipboardMoved(epoch: number): void {
    if (this.copiedSecs !== null && epoch !== this.copyEpoch) this.copiedSecs = null;
  }

  hide(): void {
    this.asked += 1;
    this.cancel?.();
    this.cancel = null;
    this.value = null;
    this.left = 0;
  }

  stop(): void {
    this.hide();
    this.copiedSecs = null;
  }
}

/** A momentary "COPIED" for plain copies whose clear the page does not follow. */
export class CopiedMark {
  which = $state<string | null>(null);

  async run(which: string, call: () => Promise<unknown>): Promise<void> {
    try {
      await call();
      this.which = which;
    } catch {
      // Copies of plain text fail silently: the button keeps its label.
    }
  }
}
