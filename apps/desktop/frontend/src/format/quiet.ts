// Work that follows typing: it runs once the input has been quiet for a while, and an answer that
// arrives after newer input (or after the panel went away) is recognised as stale and dropped.

export class QuietRunner {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;

  constructor(
    private readonly delayMs: number,
    private readonly work: (current: () => boolean) => Promise<void>,
  ) {}

  /** Starts the wait again; the work runs `delayMs` after the last call. */
  schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    const mine = ++this.seq;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.work(() => mine === this.seq);
    }, this.delayMs);
  }

  /** Cancels a waiting run and marks every running one stale. */
  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.seq++;
  }
}
