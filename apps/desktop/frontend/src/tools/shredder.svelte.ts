// The shredder surface's state: the chosen file, the method, the confirmation, the polled progress of a
// large shred and the outcome. The core does the work; a shred it runs goes on when the surface is left,
// but the page stops listening for it.

import type { CommandApi } from '../api/commands';
import type { Clock, TimerId } from '../format/clock';
import {
  DEFAULT_PASSES,
  POLL_EVERY_MS,
  SHRED_FAILED,
  isShredMethod,
  needsProgress,
  shredDoneText,
  shredErrorText,
  singleDroppedPath,
  startingProgress,
  type ShredPreview,
  type ShredProgress,
  type ShredResult,
} from './file-tools';

export type ShredderApi = Pick<CommandApi, 'pickShredFile' | 'previewShredTarget' | 'shredFile' | 'shredStatus'>;

export interface ShredSelection {
  name: string;
  size: number;
  path: string;
}

export type ShredOutcome = { ok: true; text: string; note: string } | { ok: false; text: string };

export class Shredder {
  selected = $state<ShredSelection | null>(null);
  passes = $state(DEFAULT_PASSES);
  dragging = $state(false);
  shredding = $state(false);
  confirmOpen = $state(false);
  progress = $state<ShredProgress | null>(null);
  outcome = $state<ShredOutcome | null>(null);
  /** Plain: bumped when the surface is left, so late answers of an earlier visit change nothing. */
  private visit = 0;

  constructor(
    private readonly api: ShredderApi,
    private readonly clock: Clock,
  ) {}

  private fail(text: string): void {
    this.outcome = { ok: false, text };
  }

  private take(preview: ShredPreview): void {
    if (preview.status === 'cancelled') return;
    if (preview.status === 'error') {
      this.selected = null;
      this.fail(shredErrorText(preview.code));
      return;
    }
    this.selected = { name: preview.name, size: preview.bytes, path: preview.path };
    this.outcome = null;
    this.progress = null;
    this.confirmOpen = false;
  }

  private async choose(get: () => Promise<unknown>): Promise<void> {
    const visit = this.visit;
    try {
      const preview = (await get()) as ShredPreview;
      if (visit === this.visit) this.take(preview);
    } catch {
      if (visit === this.visit) this.fail(SHRED_FAILED);
    }
  }

  pick(): Promise<void> {
    if (this.shredding) return Promise.resolve();
    return this.choose(() => this.api.pickShredFile());
  }

  /** A drop of one path previews it; any other drop is refused as a folder would be. */
  drop(paths: readonly string[]): Promise<void> {
    this.dragging = false;
    if (this.shredding) return Promise.resolve();
    const path = singleDroppedPath(paths);
    if (path === null) {
      this.fail(shredErrorText('is_directory'));
      return Promise.resolve();
    }
    return this.choose(() => this.api.previewShredTarget(path));
  }

  askConfirm(): void {
    if (this.selected && !this.shredding) this.confirmOpen = true;
  }

  cancelConfirm(): void {
    if (!this.shredding) this.confirmOpen = false;
  }

  async confirm(): Promise<void> {
    const chosen = this.selected;
    const passes = this.passes;
    if (!chosen || this.shredding || !isShredMethod(passes)) return;
    const visit = this.visit;
    this.shredding = true;
    let poll: TimerId | null = null;
    if (needsProgress(chosen.size)) {
      this.progress = startingProgress(chosen.size, passes);
      poll = this.clock.setInterval(() => {
        this.api
          .shredStatus()
          .then((s) => {
            if (visit === this.visit && poll !== null) this.progress = s as ShredProgress;
          })
          .catch(() => {});
      }, POLL_EVERY_MS);
    }
    let outcome: ShredOutcome;
    let done = false;
    try {
      const result = (await this.api.shredFile(chosen.path, passes)) as ShredResult;
      if (result.status === 'success') {
        outcome = { ok: true, text: shredDoneText(chosen.size, result.passes_completed), note: result.storage_note ?? '' };
        done = true;
      } else {
        outcome = { ok: false, text: shredErrorText(result.code) };
      }
    } catch {
      outcome = { ok: false, text: SHRED_FAILED };
    }
    if (poll !== null) this.clock.clearInterval(poll);
    poll = null;
    if (visit !== this.visit) return;
    this.outcome = outcome;
    if (done) this.selected = null;
    this.progress = null;
    this.confirmOpen = false;
    this.shredding = false;
  }

  /** Leaving the surface: everything cleared, the method back to its default. */
  reset(): void {
    this.visit += 1;
    this.selected = null;
    this.passes = DEFAULT_PASSES;
    this.dragging = false;
    this.shredding = false;
    this.confirmOpen = false;
    this.progress = null;
    this.outcome = null;
  }
}
