// The health slice: the vault's findings, which of them the user dismissed (kept in the page's local
// storage across sessions), and whether the fair ones show.

import type { HealthFinding } from '../api/types';
import { badgeCount, notDismissed } from '../format/health';
import { Slice } from './slice';
import type { PageStore } from './store.svelte';

export const DISMISSED_KEY = 'zorv_dismissed_health';

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The dismissed finding ids; anything unreadable counts as nothing dismissed. */
export function readDismissed(storage: KeyValueStorage | null): Set<string> {
  try {
    const raw = storage?.getItem(DISMISSED_KEY);
    if (!raw) return new Set();
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return new Set();
    return new Set(parsed.filter((x): x is string => typeof x === 'string'));
  } catch {
    return new Set();
  }
}

export class HealthSlice extends Slice {
  healthAlerts = $state<HealthFinding[]>([]);
  showFair = $state(false);
  dismissedIds = $state<Set<string>>(new Set());

  activeHealth = $derived(
    notDismissed(this.healthAlerts, this.dismissedIds).filter((f) => this.showFair || f.severity !== 'info'),
  );
  healthBadge = $derived(badgeCount(notDismissed(this.healthAlerts, this.dismissedIds)));

  constructor(root: PageStore) {
    super(root);
    this.dismissedIds = readDismissed(root.storage);
  }

  async loadHealth(): Promise<void> {
    const { session } = this.root;
    const generation = session.generation;
    try {
      const findings = await this.api.checkVaultHealth();
      if (session.current(generation)) this.healthAlerts = findings;
    } catch (err) {
      session.failQuietly(err, generation);
    }
  }

  async refreshItemHealth(itemId: string): Promise<void> {
    const { session } = this.root;
    const generation = session.generation;
    try {
      const findings = await this.api.checkItemHealth(itemId);
      if (!session.current(generation)) return;
      this.healthAlerts = [...this.healthAlerts.filter((f) => f.item_id !== itemId), ...findings];
    } catch (err) {
      session.failQuietly(err, generation);
    }
  }

  /** Drops the findings of an item that is gone. */
  forgetItem(itemId: string): void {
    if (this.healthAlerts.some((f) => f.item_id === itemId)) {
      this.healthAlerts = this.healthAlerts.filter((f) => f.item_id !== itemId);
    }
  }

  dismissHealth(id: string): void {
    this.writeDismissed(new Set([...this.dismissedIds, id]));
  }

  dismissAllHealth(): void {
    this.writeDismissed(new Set([...this.dismissedIds, ...this.activeHealth.map((f) => f.id)]));
  }

  private writeDismissed(ids: Set<string>): void {
    this.dismissedIds = ids;
    try {
      this.root.storage?.setItem(DISMISSED_KEY, JSON.stringify([...ids]));
    } catch {
      // Unusable storage: the dismissal holds for this page only.
    }
  }

  healthFor(itemId: string): HealthFinding[] {
    return this.activeHealth.filter((f) => f.item_id === itemId);
  }

  beginSession(): void {
    this.healthAlerts = [];
  }

  wipe(): void {
    this.healthAlerts = [];
    this.showFair = false;
    this.dismissedIds = readDismissed(this.root.storage);
  }
}
