// One authenticator row's live code: the countdown polled once a second while the row is mounted, the
// code shown for 30 s after a copy and renewed when a new period begins.

import type { CommandApi } from '../api/commands';
import type { Clock, TimerId } from '../format/clock';
import { startCountdown } from '../format/countdown';

export const CODE_SHOWN_SECS = 30;
export const TOTP_POLL_MS = 1000;

type ChipApi = Pick<CommandApi, 'totpRemaining' | 'generateTotp' | 'copyTotp'>;

export class TotpChip {
  remaining = $state(30);
  code = $state<string | null>(null);
  copying = $state(false);
  /** Seconds the shown code stays. */
  shownLeft = $state(0);
  private poll: TimerId | null = null;
  private hideCountdown: (() => void) | null = null;
  private alive = false;
  /** Codes asked for, so an answer for a code already hidden is dropped. */
  private epoch = 0;

  constructor(
    private readonly itemId: string,
    private readonly api: ChipApi,
    private readonly clock: Clock,
    private readonly fail: (err: unknown) => void,
  ) {}

  start(): void {
    this.alive = true;
    this.remaining = 30 - (Math.floor(this.clock.now() / 1000) % 30);
    this.poll = this.clock.setInterval(() => void this.tick(), TOTP_POLL_MS);
  }

  private async tick(): Promise<void> {
    let left: number;
    try {
      left = await this.api.totpRemaining(this.itemId);
    } catch {
      return;
    }
    if (!this.alive || typeof left !== 'number') return;
    const rolled = left > this.remaining;
    this.remaining = left;
    if (rolled && this.code !== null) await this.renew();
  }

  private async renew(): Promise<void> {
    const mine = this.epoch;
    try {
      const g = (await this.api.generateTotp(this.itemId)) as { code: string };
      if (this.alive && mine === this.epoch && this.code !== null) this.code = g.code;
    } catch (err) {
      this.fail(err);
    }
  }

  /** Copies the code and shows it for 30 s. */
  copy(): Promise<void> {
    return this.showFresh(true);
  }

  /** Shows the code for 30 s without copying it. */
  reveal(): Promise<void> {
    return this.showFresh(false);
  }

  private async showFresh(copying: boolean): Promise<void> {
    if (this.copying) return;
    this.copying = true;
    const mine = ++this.epoch;
    try {
      const [, g] = await Promise.all([
        copying ? this.api.copyTotp(this.itemId) : null,
        this.api.generateTotp(this.itemId) as Promise<{ code: string; expires_in: number }>,
      ]);
      if (!this.alive || mine !== this.epoch) return;
      this.code = g.code;
      if (typeof g.expires_in === 'number') this.remaining = g.expires_in;
      this.hideCountdown?.();
      this.hideCountdown = startCountdown(CODE_SHOWN_SECS, (left) => (this.shownLeft = left), () => this.hide(), this.clock);
    } catch (err) {
      this.fail(err);
    } finally {
      this.copying = false;
    }
  }

  hide(): void {
    this.epoch += 1;
    this.code = null;
    this.hideCountdown?.();
    this.hideCountdown = null;
  }

  stop(): void {
    this.alive = false;
    this.hide();
    if (this.poll !== null) this.clock.clearInterval(this.poll);
    this.poll = null;
  }
}

/**
 * The seconds left, two digits (a code lasts 30 or 60 seconds; anything longer shows 99): narrow
 * enough for the chip to share its line with an item's version and date.
 */
export function countdownText(secs: number): string {
  return String(Math.min(99, Math.max(0, Math.trunc(secs) || 0))).padStart(2, '0');
}

/** Red from 5 seconds left down to 1. */
export const countdownUrgent = (secs: number): boolean => secs >= 1 && secs <= 5;
