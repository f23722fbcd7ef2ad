// The items slice: the open vault's summary, its items and held tags, the named vaults, the search,
// the filters and the selection, and the writes that change items.

import { STALE_CODES, VAULT_RENAMED_TEXT, normalizeError, type ErrorCode } from '../api/errors';
import type { ItemSummary, NamedVault, VaultSummary } from '../api/types';
import { itemTimeSpan } from '../format/dates';
import { ITEM_KINDS, kindFilterPasses } from '../format/kinds';
import { allTags } from '../format/tags';
import { blank, tagEquals } from '../format/text';
import { Slice } from './slice';

export type NamedVaultOutcome = 'ok' | 'kind_mismatch' | 'failed';

export class ItemsSlice extends Slice {
  summary = $state<VaultSummary | null>(null);
  /** Raw: the list is replaced whole, never changed in place, so its thousands of rows get no proxies. */
  items = $state.raw<ItemSummary[]>([]);
  namedVaults = $state<NamedVault[]>([]);
  selectedId = $state<string | null>(null);
  query = $state('');
  searchResults = $state.raw<ItemSummary[] | null>(null);
  /** Plain: searches started, so a late answer can tell it is stale. */
  searchEpoch = 0;
  kindFilter = $state('all');
  tagFilter = $state<string | null>(null);
  heldTags = $state<string[]>([]);
  /**
   * Plain: the page's own changes whose answer has not come yet. The program announces a change
   * ("zorv://items-changed") before it answers it, and the change then refreshes what it changed
   * itself, so the announcement that arrives meanwhile asks for nothing more.
   */
  private changesAnswering = 0;

  visibleItems = $derived.by(() => {
    const source = this.searchResults ?? this.items;
    const tag = this.tagFilter;
    if (tag !== null) return source.filter((i) => (i.tags ?? []).some((t) => tagEquals(t, tag)));
    return source.filter((i) => kindFilterPasses(this.kindFilter, i.kind));
  });
  selected = $derived(this.items.find((i) => i.id === this.selectedId) ?? null);
  tags = $derived(allTags([...this.items, { tags: this.heldTags }]));
  kindCounts = $derived.by(() => {
    const counts: Record<string, number> = Object.fromEntries([...ITEM_KINDS, 'keys'].map((k) => [k, 0]));
    for (const item of this.items) {
      counts[item.kind] = (counts[item.kind] ?? 0) + 1;
      if (item.kind === 'ssh_key' || item.kind === 'gpg_key') counts.keys += 1;
    }
    return counts;
  });

  private get session() {
    return this.root.session;
  }

  /**
   * The item list, and with it (unless told otherwise) the held tags and the vault's health. A change
   * of items reads the list alone: it changes neither the held tags nor another item's findings.
   */
  async loadItems(options: { health?: boolean; catalog?: boolean } = {}): Promise<void> {
    const { health = true, catalog = true } = options;
    const session = this.session.generation;
    try {
      const [items, tags] = await Promise.all([this.api.listItems(), catalog ? this.api.listCatalogTags() : null]);
      if (!this.session.current(session)) return;
      this.items = items;
      if (tags !== null) this.heldTags = tags;
      this.syncSummaryToActiveVault();
    } catch (err) {
      this.session.failFrom(err, session);
      return;
    }
    if (!blank(this.query)) await this.search();
    if (health && this.session.current(session)) await this.root.health.loadHealth();
  }

  /** The counts and times the list just read implies: the vault's summary and the active named vault's count. */
  syncSummaryToActiveVault(): void {
    const active = this.namedVaults.find((v) => v.is_active);
    if (active) active.item_count = this.items.length;
    if (!this.summary) return;
    const span = itemTimeSpan(this.items);
    this.summary = {
      ...this.summary,
      item_count: this.items.length,
      created_at: span.created,
      modified_at: span.modified,
    };
  }

  /**
   * "zorv://items-changed": a change the page did not make (the agent, an import, the control socket)
   * reloads the list and the named vaults. One the page is making refreshes by itself once answered.
   */
  changedElsewhere(): void {
    if (!this.session.unlocked || this.changesAnswering > 0) return;
    void this.loadItems();
    void this.loadNamedVaults();
  }

  /** Sends one of the page's own changes (see `changesAnswering`). */
  async change<T>(call: () => Promise<T>): Promise<T> {
    this.changesAnswering += 1;
    try {
      return await call();
    } finally {
      this.changesAnswering -= 1;
    }
  }

  async loadNamedVaults(): Promise<void> {
    const session = this.session.generation;
    try {
      const vaults = await this.api.listNamedVaults();
      if (this.session.current(session)) this.namedVaults = Array.isArray(vaults) ? vaults : [];
    } catch (err) {
      this.session.failFrom(err, session);
    }
  }

  async selectNamedVault(name: string): Promise<void> {
    this.selectedId = null;
    this.root.nav.creating = null;
    const session = this.session.generation;
    try {
      await this.change(() => this.api.selectNamedVault(name));
    } catch (err) {
      this.session.failFrom(err, session);
      return;
    }
    if (!this.session.current(session)) return;
    await this.loadNamedVaults();
    await this.loadItems();
  }

  async renameNamedVault(name: string, newName: string): Promise<NamedVaultOutcome> {
    if (name === newName) return 'ok';
    return this.namedVaultWrite(async () => {
      await this.change(() => this.api.renameNamedVault(name, newName));
      await this.loadNamedVaults();
      this.session.succeed(VAULT_RENAMED_TEXT);
    });
  }

  async createNamedVault(name: string): Promise<NamedVaultOutcome> {
    return this.namedVaultWrite(async () => {
      await this.change(() => this.api.addNamedVault(name, true));
      await this.selectNamedVault(name);
    });
  }

  private namedVaultWrite(work: () => Promise<void>): Promise<NamedVaultOutcome> {
    return this.session.whileSaving(
      async () => {
        await work();
        return 'ok' as const;
      },
      (err, session) => {
        // A refused name is worded by the dialog itself.
        if (normalizeError(err) === 'kind_mismatch') return 'kind_mismatch' as const;
        this.session.failFrom(err, session);
        return 'failed' as const;
      },
    );
  }

  async search(): Promise<void> {
    // Every new session moves the search epoch too, so an older session's answer is never current.
    const epoch = ++this.searchEpoch;
    const query = this.query;
    if (blank(query)) {
      this.searchResults = null;
      return;
    }
    try {
      const results = await this.api.searchItems(query);
      if (epoch === this.searchEpoch) this.searchResults = results;
    } catch (err) {
      if (epoch === this.searchEpoch) this.session.failFrom(err);
    }
  }

  async loadDetail(id: string): Promise<unknown | null> {
    const session = this.session.generation;
    try {
      const detail = await this.api.getItem(id);
      return this.session.current(session) ? detail : null;
    } catch (err) {
      return this.failStale(err, null, session);
    }
  }

  createItem(draft: unknown): Promise<{ id: string } | null> {
    return this.persist(() => this.api.createItem(draft));
  }

  updateItem(id: string, draft: unknown): Promise<{ id: string } | null> {
    return this.persist(() => this.api.updateItem(id, draft));
  }

  /** A created or edited item: the change, then the list and that item's findings, once each. */
  async persist<T extends { id: string }>(call: () => Promise<T>): Promise<T | null> {
    return this.session.whileSaving(async (session) => {
      const result = await this.change(call);
      if (!this.session.current(session)) return null;
      await this.loadItems({ health: false, catalog: false });
      if (!this.session.current(session)) return null;
      this.selectedId = result.id;
      await this.root.health.refreshItemHealth(result.id);
      return result;
    }, (err, session) => this.failStale(err, null, session));
  }

  /** A deleted item: the change, then the list; its findings go with it. */
  deleteItem(id: string): Promise<boolean> {
    return this.session.whileSaving(async (session) => {
      await this.change(() => this.api.deleteItem(id));
      if (!this.session.current(session)) return false;
      if (this.selectedId === id) this.selectedId = null;
      this.root.health.forgetItem(id);
      await this.loadItems({ health: false, catalog: false });
      return true;
    }, (err, session) => this.failStale(err, false, session));
  }

  setCatalogTags(tags: string[]): Promise<boolean> {
    return this.session.whileSaving(async (session) => {
      await this.change(() => this.api.setCatalogTags(tags));
      const held = await this.api.listCatalogTags();
      if (!this.session.current(session)) return false;
      this.heldTags = held;
      return true;
    }, (err, session) => this.failStale(err, false, session));
  }

  /** The failure notice, then a reload of the list when the item changed under the page. */
  private async failStale<T>(err: unknown, value: T, session: number): Promise<T> {
    const code = this.session.failFrom(err, session);
    if (this.session.current(session)) await this.refreshIfStale(code);
    return value;
  }

  async refreshIfStale(code: ErrorCode): Promise<void> {
    if (STALE_CODES.has(code)) await this.loadItems();
  }

  // ---- copies from the selected item ---------------------------------------------------------

  private async copySelected(work: (id: string) => Promise<unknown>): Promise<void> {
    const id = this.selectedId;
    if (id === null) return;
    const session = this.session.generation;
    try {
      await work(id);
    } catch (err) {
      this.session.failFrom(err, session);
    }
  }

  copySelectedField(name: string): Promise<void> {
    return this.copySelected((id) => this.api.copyField(id, name, null));
  }
  copySelectedTotp(): Promise<void> {
    return this.copySelected((id) => this.api.copyTotp(id));
  }
  copySelectedDerived(format: string): Promise<void> {
    return this.copySelected((id) => this.api.copyDerived(id, format));
  }
  copySelectedEnv(): Promise<void> {
    return this.copySelected((id) => this.api.copyEnv(id, null));
  }

  /** A new session: nothing an earlier one loaded (or a late answer put there) shows in it. */
  beginSession(): void {
    this.items = [];
    this.heldTags = [];
    this.searchResults = null;
    this.searchEpoch += 1;
    this.selectedId = null;
    this.namedVaults = [];
  }

  wipe(): void {
    this.beginSession();
    this.summary = null;
    this.query = '';
    this.kindFilter = 'all';
    this.tagFilter = null;
  }
}
