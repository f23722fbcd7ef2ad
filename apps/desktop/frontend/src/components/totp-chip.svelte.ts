// One authenticator row's live code: the seconds left of the code's period, asked of the program once
// when the row is mounted and once as each period ends, and counted down here in between; the code
// shown for 30 s after a copy and renewed when a new period begins.

import type { CommandApi } from '../api/commands';
import type { Clock, TimerId } from '../format/clock';
import { startCountdown } from '../format/countdown';

export const CODE_SHOWN_SECS = 30;
/** The period assumed until the program has answered, and when it cannot: the common one. */
const USUAL_PERIOD = 30;

type ChipApi = Pick<CommandApi, 'totpRemaining' | 'generateTotp' | 'copyTotp'>;

/** Whole seconds left as the program counts them (1 to the period), or null for anything else. */
const secondsLeft = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v >= 1 ? v : null);

export class TotpChip {
  remaining = $state(30);
  code = $state<string | null>(null);
  copying = $state(false);
  /** Seconds the shown code stays. */
  shownLeft = $state(0);
  private tickTimer: TimerId | null = null;
  /** When the current period ends, on the monotonic clock. */
  private periodEnd = 0;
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
    this.aim(this.guess());
    void this.ask();
  }

  /** The seconds left by the wall clock alone, for a code of the usual period. */
  private guess(): number {
    return USUAL_PERIOD - (Math.floor(this.clock.now() / 1000) % USUAL_PERIOD);
  }

  /**
   * Counts down from `left` seconds. The program counts whole seconds of the same wall clock, so the
   * current second ends at the wall clock's next full second and the period `left - 1` seconds after
   * that; from there the count runs on the monotonic clock, which a change of the time does not move.
   */
  private aim(left: number): void {
    const intoSecond = ((this.clock.now() % 1000) + 1000) % 1000;
    this.periodEnd = this.clock.monotonic() + (1000 - intoSecond) + (left - 1) * 1000;
    this.remaining = left;
    this.schedule();
  }

  /** The next tick, when the next whole second before the period's end comes. */
  private schedule(): void {
    if (this.tickTimer !== null) this.clock.clearTimeout(this.tickTimer);
    const until = this.periodEnd - this.clock.monotonic();
    this.tickTimer = this.clock.setTimeout(() => this.tick(), until > 0 ? until % 1000 || 1000 : 0);
  }

  private tick(): void {
    this.tickTimer = null;
    if (!this.alive) return;
    const left = Math.ceil((this.periodEnd - this.clock.monotonic()) / 1000);
    if (left > 0) {
      this.remaining = left;
      this.schedule();
      return;
    }
    // The period is over: the new code if one shows (its answer holds the seconds left too), else the
    // program's count of the new period. An answer that comes while the old period still runs there
    // counts down its last seconds and asks again at their end.
    void (this.code !== null ? this.renew() : this.ask());
  }

  private async ask(): Promise<void> {
    let left: number | null = null;
    try {
      left = secondsLeft(await this.api.totpRemaining(this.itemId));
    } catch {
      // Counted by the wall clock until the next period's end, and asked again then.
    }
    if (this.alive) this.aim(left ?? this.guess());
  }

  private async renew(): Promise<void> {
    const mine = this.epoch;
    let left: number | null = null;
    try {
      const g = (await this.api.generateTotp(this.itemId)) as { code: string; expires_in?: unknown };
      if (this.alive && mine === this.epoch && this.code !== null) this.code = g.code;
      left = secondsLeft(g.expires_in);
    } catch (err) {
      this.fail(err);
    }
    if (!this.alive) return;
    if (left !== null) this.aim(left);
    else await this.ask();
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
      const left = secondsLeft(g.expires_in);
      if (left !== null) this.aim(left);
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
    if (this.tickTimer !== null) this.clock.clearTimeout(this.tickTimer);
    this.tickTimer = null;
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
