// The session slice: the phase, the lock's reason, the notice, the write in progress, and the session
// generation that every answer belongs to.
//
// A lock and an unlock each start a new generation; an answer (or a failure) that arrives after its
// generation ended changes nothing, so a read sent before a lock can neither refill the locked page
// nor show one region's items after an unlock into another, and its late "locked" cannot wipe the
// reason the lock gave.

import { errorText, normalizeError, type ErrorCode } from '../api/errors';
import type { LockReason } from '../api/events';
import { Slice } from './slice';

export type Phase = 'boot' | 'onboarding' | 'locked' | 'unlocked';

export interface Notice {
  tone: 'failure' | 'success';
  text: string;
}

export class SessionSlice extends Slice {
  phase = $state<Phase>('boot');
  lockReason = $state<LockReason | null>(null);
  /** Plain: the session answers belong to, moved by every lock and unlock. */
  generation = 0;
  sessionBegan = $state(0);
  saving = $state(false);
  notice = $state<Notice | null>(null);
  unlockRecovery = $state(false);

  get unlocked(): boolean {
    return this.phase === 'unlocked';
  }

  /**
   * Turns any rejection into its code and the screen's reaction: "locked" wipes, others notify. The
   * rejection of a request of an ended session (`session`, the one it was sent in) changes nothing:
   * the page already went through the lock that ended it.
   */
  failFrom(error: unknown, session: number = this.generation): ErrorCode {
    const code = normalizeError(error);
    if (session !== this.generation) return code;
    if (code === 'locked') {
      this.root.wipe(null);
      return code;
    }
    const text = errorText(error);
    this.notice = text === null ? null : { tone: 'failure', text };
    return code;
  }

  fail(text: string): void {
    this.notice = { tone: 'failure', text };
  }

  succeed(text: string): void {
    this.notice = { tone: 'success', text };
  }

  dismissNotice(): void {
    this.notice = null;
  }

  /** The failure handler of a caller that belongs to the session now running (see `failFrom`). */
  failer(): (error: unknown) => ErrorCode {
    const session = this.generation;
    return (error) => this.failFrom(error, session);
  }

  /** Whether an answer to a request sent in `session` still belongs on the page. */
  current(session: number): boolean {
    return session === this.generation;
  }

  /** For background reads: only a lock shows; any other failure leaves the page as it was. */
  failQuietly(error: unknown, session: number): void {
    if (normalizeError(error) === 'locked') this.failFrom(error, session);
  }

  /**
   * A write: `saving` shows while it runs and clears however it ends (a lock has cleared it already
   * when the write outlives its session). Both parts learn the session the write was started in.
   */
  async whileSaving<T>(
    work: (session: number) => Promise<T>,
    failed: (err: unknown, session: number) => T | Promise<T>,
  ): Promise<T> {
    const session = this.generation;
    this.saving = true;
    try {
      return await work(session);
    } catch (err) {
      return await failed(err, session);
    } finally {
      if (this.current(session)) this.saving = false;
    }
  }

  /** A write whose failure only shows its notice: true when it went through. */
  write(work: (session: number) => Promise<unknown>): Promise<boolean> {
    return this.whileSaving(
      async (session) => {
        await work(session);
        return true;
      },
      (err, session) => {
        this.failFrom(err, session);
        return false;
      },
    );
  }

  wipe(reason: LockReason | null): void {
    this.phase = 'locked';
    this.lockReason = reason;
    this.sessionBegan = 0;
    this.saving = false;
    this.notice = null;
  }
}
