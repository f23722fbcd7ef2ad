// The updates slice: whether the program has a release feed, the offered update and its download
// progress, and the "what's new" releases, with the modals that show them.

import { NO_UPDATE_FEED_TEXT, normalizeError, upToDateText } from '../api/errors';
import type { Release, UpdateInfo } from '../api/types';
import { Slice } from './slice';

export type UpdateReason = 'manual' | 'weekly';

export class UpdatesSlice extends Slice {
  updateInfo = $state<UpdateInfo | null>(null);
  /** Whether the program has a release feed to check; null until it has said. */
  updateFeed = $state<boolean | null>(null);
  updateProgress = $state<{ received: number; total: number } | null>(null);
  whatsNew = $state<Release[] | null>(null);
  /** Plain: an update check is running. */
  updateCheckBusy = false;

  /** Asks the program once whether it has a release feed; an answer it cannot give counts as yes. */
  async loadUpdateFeed(): Promise<boolean> {
    if (this.updateFeed !== null) return this.updateFeed;
    try {
      const answer = await this.api.updateFeed();
      this.updateFeed = answer?.configured !== false;
      return this.updateFeed;
    } catch {
      return true;
    }
  }

  async checkForUpdates(reason: UpdateReason): Promise<void> {
    if (this.updateCheckBusy || this.updateProgress !== null) return;
    const { session, nav } = this.root;
    this.updateCheckBusy = true;
    try {
      if (!(await this.loadUpdateFeed())) {
        // Nothing to check: asked for, the page says why; the weekly rule never asks here.
        if (reason === 'manual') session.succeed(NO_UPDATE_FEED_TEXT);
        return;
      }
      const offer = await this.api.checkUpdate();
      if (offer) {
        this.updateInfo = offer;
        this.updateProgress = null;
        nav.modal = 'update_available';
      } else if (reason === 'manual') {
        try {
          session.succeed(upToDateText(await this.api.appVersion()));
        } catch (err) {
          session.failFrom(err);
        }
      }
    } catch (err) {
      const code = normalizeError(err);
      if (code === 'update_signature_invalid') {
        session.notice = null;
        nav.modal = 'update_signature_invalid';
      } else if (!(code === 'update_offline' && reason === 'weekly')) {
        session.failFrom(err);
      }
    } finally {
      this.updateCheckBusy = false;
    }
  }

  applyUpdateProgress(progress: { chunk_length: number; content_length: number | null }): void {
    const previous = this.updateProgress;
    this.updateProgress = {
      received: (previous?.received ?? 0) + progress.chunk_length,
      total: progress.content_length ?? previous?.total ?? 0,
    };
  }

  onWhatsNew(releases: Release[]): void {
    const { nav } = this.root;
    this.whatsNew = releases;
    if (nav.modal !== 'update_available' && nav.modal !== 'update_signature_invalid') nav.modal = 'whats_new';
  }

  maybeShowWhatsNew(): void {
    const { nav } = this.root;
    if (this.whatsNew && nav.modal === null && this.updateProgress === null) nav.modal = 'whats_new';
  }

  async dismissWhatsNew(): Promise<void> {
    const { nav } = this.root;
    try {
      await this.api.dismissWhatsNew();
    } catch (err) {
      this.root.session.failFrom(err);
      return;
    }
    this.whatsNew = null;
    if (nav.modal === 'whats_new') nav.modal = null;
  }

  async closeChromeModal(): Promise<void> {
    const { nav } = this.root;
    if (nav.modal === 'update_available' && this.updateProgress !== null) return;
    if (nav.modal === 'whats_new') {
      await this.dismissWhatsNew();
      return;
    }
    const closed = nav.modal;
    nav.modal = null;
    if (closed === 'update_available') this.maybeShowWhatsNew();
  }
}
