// The state behind the three Agent pages. Each page builds its own when shown and drops it when left,
// so nothing but the store's request count outlives a visit.

import { onMount } from 'svelte';
import type { AlwaysApproveRule, GrantEvent, GrantRequest } from '../api/types';
import type { PageStore } from '../store/store.svelte';
import { DEFAULT_TTL, grantLogPage, heldTtl, scopeText } from './rules';

/**
 * A list read from the core. Each load takes a new sequence number: an answer for an older one is
 * dropped, and only the current one ends the loading state. A failure empties the list.
 */
export class ListLoad<T> {
  rows = $state<T[]>([]);
  loading = $state(false);
  private seq = 0;

  constructor(
    private readonly read: () => Promise<T[]>,
    private readonly fail: (err: unknown) => void,
    private readonly loaded: (rows: T[] | null) => void = () => {},
  ) {}

  async load(): Promise<void> {
    const seq = ++this.seq;
    this.loading = true;
    try {
      const rows = await this.read();
      if (seq !== this.seq) return;
      this.rows = Array.isArray(rows) ? rows : [];
      this.loaded(this.rows);
    } catch (err) {
      if (seq !== this.seq) return;
      this.rows = [];
      this.loaded(null);
      this.fail(err);
    } finally {
      if (seq === this.seq) this.loading = false;
    }
  }

  /** Leaving the page: whatever is in flight is stale. */
  leave(): void {
    this.seq += 1;
    this.loading = false;
  }
}

/** For a page component: read the list when the page shows, make any answer in flight stale when it goes. */
export function loadWhileShown(list: Pick<ListLoad<unknown>, 'load' | 'leave'>): void {
  onMount(() => {
    void list.load();
    return () => list.leave();
  });
}

export type Decision = 'deny' | 'approve' | 'always';

export class GrantRequestsState {
  readonly list: ListLoad<GrantRequest>;
  /** The TTL chosen per request id. */
  ttl = $state<Record<string, number>>({});
  armed = $state<string | null>(null);
  deciding = $state<string | null>(null);
  foldOpen = $state(false);

  /** Failures of this page's requests belong to the session the page was shown in. */
  private readonly fail: (err: unknown) => unknown;

  constructor(private readonly store: PageStore) {
    this.fail = store.session.failer();
    this.list = new ListLoad(
      () => store.api.listGrantRequests(),
      this.fail,
      (rows) => {
        store.agent.pendingRequestCount = rows?.length ?? 0;
        for (const row of rows ?? []) if (!(row.request_id in this.ttl)) this.ttl[row.request_id] = DEFAULT_TTL;
      },
    );
  }

  arm(id: string): void {
    if (this.deciding === null) this.armed = id;
  }

  /** One decision at a time; a click while one runs does nothing. Every decision reloads the list. */
  async decide(row: GrantRequest, decision: Decision): Promise<void> {
    if (this.deciding !== null) return;
    const id = row.request_id;
    this.deciding = id;
    const api = this.store.api;
    try {
      if (decision === 'deny') await api.denyGrantRequest(id);
      else if (decision === 'approve') await api.approveGrantRequest(id, heldTtl(this.ttl[id]));
      else await api.confirmAlwaysApprove(id, heldTtl(this.ttl[id]));
    } catch (err) {
      this.fail(err);
    } finally {
      if (this.armed === id) this.armed = null;
      this.deciding = null;
    }
    if (this.store.session.unlocked) await this.list.load();
  }
}

export class AutoApprovalsState {
  readonly list: ListLoad<AlwaysApproveRule>;
  /** "{service}:{alias}" of the rule being revoked. */
  revoking = $state<string | null>(null);

  private readonly fail: (err: unknown) => unknown;

  constructor(private readonly store: PageStore) {
    this.fail = store.session.failer();
    this.list = new ListLoad(
      () => store.api.listAlwaysApprove(),
      this.fail,
    );
  }

  async revoke(rule: AlwaysApproveRule): Promise<void> {
    if (this.revoking !== null) return;
    this.revoking = scopeText(rule);
    try {
      await this.store.api.revokeAlwaysApprove(rule.service, rule.alias);
    } catch (err) {
      this.fail(err);
    } finally {
      this.revoking = null;
    }
    if (this.store.session.unlocked) await this.list.load();
  }
}

export class GrantLogState {
  readonly list: ListLoad<GrantEvent>;
  page = $state(1);
  exporting = $state(false);
  includeHandles = $state(false);
  /** Rows whose full handle is shown, by "{page}:{position}". */
  shown = $state<Record<string, boolean>>({});

  private readonly fail: (err: unknown) => unknown;

  constructor(private readonly store: PageStore) {
    this.fail = store.session.failer();
    this.list = new ListLoad(
      () => store.api.grantLog(),
      this.fail,
      () => {
        this.page = 1;
        this.shown = {};
      },
    );
  }

  /** The page shown, its number held within the pages there are. */
  get current() {
    return grantLogPage(this.list.rows, this.page);
  }

  isShown(position: number): boolean {
    return this.shown[`${this.current.page}:${position}`] === true;
  }

  toggleHandle(position: number): void {
    const key = `${this.current.page}:${position}`;
    this.shown[key] = !this.shown[key];
  }

  async export(format: 'csv' | 'json'): Promise<void> {
    if (this.exporting) return;
    this.exporting = true;
    try {
      await this.store.api.exportGrantLog({ format, includeHandles: this.includeHandles });
    } catch (err) {
      this.fail(err);
    } finally {
      this.exporting = false;
    }
  }
}
