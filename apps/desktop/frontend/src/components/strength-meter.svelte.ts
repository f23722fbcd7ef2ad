// The strength meter's reading: 120 ms after the last change the candidate is scored, and an answer
// for a candidate that changed meanwhile is dropped.

import type { CommandApi } from '../api/commands';
import type { Clock, TimerId } from '../format/clock';

export const STRENGTH_DEBOUNCE_MS = 120;

export interface StrengthReading {
  lit: number;
  score: number;
  line: string;
}

const NBSP = '\u00a0';
export const EMPTY_READING: StrengthReading = { lit: 0, score: 0, line: NBSP };

export class StrengthMeter {
  reading = $state<StrengthReading>(EMPTY_READING);
  private timer: TimerId | null = null;
  private current = '';

  constructor(
    private readonly api: Pick<CommandApi, 'estimatePasswordStrength'>,
    private readonly clock: Clock,
  ) {}

  set(candidate: string): void {
    this.current = candidate;
    this.stop();
    if (candidate === '') {
      this.reading = EMPTY_READING;
      return;
    }
    this.timer = this.clock.setTimeout(() => void this.score(candidate), STRENGTH_DEBOUNCE_MS);
  }

  private async score(candidate: string): Promise<void> {
    this.timer = null;
    try {
      const answer = (await this.api.estimatePasswordStrength(candidate)) as { score?: unknown; crack_display?: unknown };
      if (candidate !== this.current) return;
      const score = typeof answer?.score === 'number' ? Math.min(4, Math.max(0, Math.trunc(answer.score))) : 0;
      this.reading = { lit: score + 1, score, line: `Offline guess · ${String(answer?.crack_display ?? '')}` };
    } catch {
      if (candidate === this.current) this.reading = { lit: 0, score: 0, line: NBSP };
    }
  }

  stop(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
