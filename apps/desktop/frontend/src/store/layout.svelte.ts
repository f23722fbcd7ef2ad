// The layout slice: the index and matrix widths, the collapsed and pinned index, the sidebar
// sections' heights and the open kind groups, saved to the program a moment after the last change.

import { LAYOUT_RESTORED_TEXT } from '../api/errors';
import type { ChromePrefs, LayoutRecord } from '../api/types';
import type { TimerId } from '../format/clock';
import { KIND_GROUP_IDS } from '../format/kinds';
import { Slice } from './slice';

export const DEFAULT_INDEX_WIDTH = 268;
export const DEFAULT_MATRIX_WIDTH = 280;
export const CHROME_SAVE_DEBOUNCE_MS = 250;

export class LayoutSlice extends Slice {
  indexCollapsed = $state(false);
  indexWidth = $state(DEFAULT_INDEX_WIDTH);
  matrixWidth = $state(DEFAULT_MATRIX_WIDTH);
  indexPinned = $state(false);
  typesHeight = $state<number | null>(null);
  tagsHeight = $state<number | null>(null);
  utilsHeight = $state<number | null>(null);
  expandedKindGroups = $state<Set<string>>(new Set());
  /** Plain: the pending layout save. */
  chromeSaveTimer: TimerId | null = null;
  /** Plain: the layout changed since it was last saved. */
  chromeDirty = false;

  applyChrome(prefs: ChromePrefs): void {
    this.indexPinned = prefs.index_pinned === true;
    this.indexWidth = typeof prefs.index_width === 'number' ? prefs.index_width : DEFAULT_INDEX_WIDTH;
    if (typeof prefs.matrix_width === 'number') this.matrixWidth = prefs.matrix_width;
    this.indexCollapsed = prefs.index_collapsed === true;
    this.typesHeight = typeof prefs.types_height === 'number' ? prefs.types_height : null;
    this.tagsHeight = typeof prefs.tags_height === 'number' ? prefs.tags_height : null;
    this.utilsHeight = typeof prefs.utils_height === 'number' ? prefs.utils_height : null;
    const groups = Array.isArray(prefs.expanded_groups) ? prefs.expanded_groups : [];
    this.expandedKindGroups = new Set(KIND_GROUP_IDS.filter((id) => groups.includes(id)));
  }

  layoutSnapshot(): LayoutRecord {
    const round = (v: number | null): number | null => (v === null ? null : Math.round(v));
    return {
      index_width: this.indexPinned ? Math.round(this.indexWidth) : null,
      matrix_width: Math.round(this.matrixWidth),
      index_collapsed: this.indexCollapsed,
      index_pinned: this.indexPinned,
      types_height: round(this.typesHeight),
      tags_height: round(this.tagsHeight),
      utils_height: round(this.utilsHeight),
      expanded_groups: [...this.expandedKindGroups],
    };
  }

  scheduleChromeSave(): void {
    this.chromeDirty = true;
    if (this.chromeSaveTimer !== null) this.clock.clearTimeout(this.chromeSaveTimer);
    this.chromeSaveTimer = this.clock.setTimeout(() => void this.flushChromeSave(), CHROME_SAVE_DEBOUNCE_MS);
  }

  private stopChromeTimer(): void {
    if (this.chromeSaveTimer !== null) this.clock.clearTimeout(this.chromeSaveTimer);
    this.chromeSaveTimer = null;
  }

  async flushChromeSave(): Promise<void> {
    this.stopChromeTimer();
    if (!this.chromeDirty) return;
    this.chromeDirty = false;
    try {
      await this.api.setLayoutPrefs(this.layoutSnapshot());
    } catch (err) {
      // The next save sends it again.
      this.chromeDirty = true;
      this.root.session.failFrom(err);
    }
  }

  async loadChrome(): Promise<void> {
    try {
      this.applyChrome(await this.api.getChromePrefs());
    } catch (err) {
      this.root.session.failFrom(err);
    }
  }

  async resetChrome(): Promise<void> {
    this.stopChromeTimer();
    this.chromeDirty = false;
    try {
      this.applyChrome(await this.api.resetChromePrefs());
      this.root.session.succeed(LAYOUT_RESTORED_TEXT);
    } catch (err) {
      this.root.session.failFrom(err);
    }
  }

  toggleIndex(): void {
    this.indexCollapsed = !this.indexCollapsed;
    this.scheduleChromeSave();
  }

  collapseKindGroups(): void {
    this.expandedKindGroups = new Set();
    this.scheduleChromeSave();
  }

  expandKindGroups(): void {
    this.expandedKindGroups = new Set(KIND_GROUP_IDS);
    this.scheduleChromeSave();
  }
}
