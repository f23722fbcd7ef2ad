// The dead-man's clipboard surface's state: the secret typed in, its lifetime, the core's session, the
// seconds left as the core reports them, and the banner. The text leaves the page only in
// `secure_clipboard_set`; the page never reads the clipboard back.

import type { CommandApi } from '../api/commands';
import type { Clock, TimerId } from '../format/clock';
import { CLIPBOARD_POLL_MS, COPIED_NOTICE, DEFAULT_LIFETIME, MASK, NOTICE_MS, canSetClipboard, type ClipboardBanner } from './file-tools';

export type ClipboardApi = Pick<CommandApi, 'secureClipboardSet' | 'secureClipboardStatus' | 'secureClipboardClear'>;

export interface ClipboardNotices {
  succeed(text: string): void;
  dismissNotice(): void;
  noticeText(): string | null;
}

interface Session {
  id: string;
  ttl_seconds: number;
}

export class DeadMansClipboard {
  text = $state('');
  lifetime = $state(DEFAULT_LIFETIME);
  session = $state<Session | null>(null);
  remaining = $state(0);
  banner = $state<ClipboardBanner>('none');
  private poll: TimerId | null = null;
  private noticeTimer: TimerId | null = null;

  constructor(
    private readonly api: ClipboardApi,
    private readonly clock: Clock,
    private readonly notices: ClipboardNotices,
  ) {}

  get canSet(): boolean {
    return canSetClipboard(this.text);
  }

  private stopPolling(): void {
    if (this.poll !== null) this.clock.clearInterval(this.poll);
    this.poll = null;
  }

  private end(banner: ClipboardBanner): void {
    this.stopPolling();
    this.session = null;
    this.remaining = 0;
    this.text = '';
    this.banner = banner;
  }

  private async check(id: string): Promise<void> {
    let status: { status?: string; remaining_seconds?: number };
    try {
      status = (await this.api.secureClipboardStatus(id)) as typeof status;
    } catch {
      return;
    }
    // An answer about an earlier session changes nothing.
    if (this.session?.id !== id) return;
    if (status.status === 'active' && typeof status.remaining_seconds === 'number') {
      this.remaining = status.remaining_seconds;
    } else {
      this.end('expired');
    }
  }

  async set(): Promise<void> {
    if (!this.canSet || this.session) return;
    let made: { id: string; ttl_seconds: number };
    try {
      made = (await this.api.secureClipboardSet(this.text, this.lifetime)) as typeof made;
    } catch {
      this.banner = 'none';
      return;
    }
    this.session = { id: made.id, ttl_seconds: made.ttl_seconds };
    this.remaining = made.ttl_seconds;
    this.text = MASK;
    this.banner = 'none';
    this.notices.succeed(COPIED_NOTICE);
    if (this.noticeTimer !== null) this.clock.clearTimeout(this.noticeTimer);
    this.noticeTimer = this.clock.setTimeout(() => {
      this.noticeTimer = null;
      if (this.notices.noticeText() === COPIED_NOTICE) this.notices.dismissNotice();
    }, NOTICE_MS);
    const id = made.id;
    void this.check(id);
    this.stopPolling();
    this.poll = this.clock.setInterval(() => void this.check(id), CLIPBOARD_POLL_MS);
  }

  clearNow(): void {
    const id = this.session?.id;
    if (id === undefined) return;
    this.end('cleared');
    this.api.secureClipboardClear(id).catch(() => {});
  }

  /** Leaving the surface: the notice timer cancelled and an active session cleared in the core. */
  leave(): void {
    if (this.noticeTimer !== null) this.clock.clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    const id = this.session?.id;
    this.stopPolling();
    if (id !== undefined) this.api.secureClipboardClear(id).catch(() => {});
    this.session = null;
    this.remaining = 0;
    this.text = '';
    this.banner = 'none';
    this.lifetime = DEFAULT_LIFETIME;
  }
}
