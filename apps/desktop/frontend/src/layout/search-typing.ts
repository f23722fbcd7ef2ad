// Typing in the search box: a blank query searches at once, anything else 150 ms after the last key.

import type { Clock, TimerId } from '../format/clock';
import { blank } from '../format/text';

export const SEARCH_DEBOUNCE_MS = 150;

interface Searcher {
  query: string;
  search(): Promise<void>;
}

export class SearchTyping {
  private timer: TimerId | null = null;

  constructor(
    private readonly store: Searcher,
    private readonly clock: Clock,
  ) {}

  type(text: string): void {
    this.store.query = text;
    this.cancel();
    if (blank(text)) {
      void this.store.search();
      return;
    }
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      void this.store.search();
    }, SEARCH_DEBOUNCE_MS);
  }

  /** Escape: clears a query and stays ("stay"), or asks to leave the box when there is none. */
  escape(): 'stay' | 'leave' {
    if (this.store.query === '') return 'leave';
    this.type('');
    return 'stay';
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
