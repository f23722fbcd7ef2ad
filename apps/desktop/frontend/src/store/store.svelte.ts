// The page's one shared state. Components read its members and call its methods; it reaches the
// program only through the command façade. Members are reactive except the plain bookkeeping fields,
// which redraw nothing.
//
// Every answer belongs to the session that asked for it. A lock and an unlock each start a new
// session; an answer (or a failure) that arrives after its session ended changes nothing, so a read
// sent before a lock can neither refill the locked page nor show one region's items after an unlock
// into another, and its late "locked" cannot wipe the reason the lock gave.

import type { CommandApi } from '../api/commands';
import {
  LAYOUT_RESTORED_TEXT,
  NO_UPDATE_FEED_TEXT,
  normalizeError,
  STALE_CODES,
  upToDateText,
  VAULT_RENAMED_TEXT,
  ERROR_MESSAGES,
  type ErrorCode,
} from '../api/errors';
import type { LockReason } from '../api/events';
import type {
  ChromePrefs,
  HealthFinding,
  ItemSummary,
  LayoutRecord,
  NamedVault,
  PlatformCaps,
  Release,
  UpdateInfo,
  VaultStatus,
  VaultSummary,
} from '../api/types';
import {
  DEFAULT_PHOSPHOR,
  DEFAULT_TEXT_SIZE,
  DEFAULT_TYPEFACE,
  validPhosphor,
  validTextSize,
  validTypeface,
} from '../appearance/themes';
import type { Clock, TimerId } from '../format/clock';
import { allTags } from '../format/tags';
import { blank, tagEquals } from '../format/text';
import { ITEM_KINDS, KIND_GROUP_IDS, kindFilterPasses, kindForNewItem } from '../format/kinds';
import { badgeCount, notDismissed } from '../format/health';
import { itemTimeSpan } from '../format/dates';

export type Phase = 'boot' | 'onboarding' | 'locked' | 'unlocked';
export type Surface =
  | 'vault'
  | 'settings'
  | 'agent'
  | 'generator'
  | 'inspector'
  | 'file_inspector'
  | 'shredder'
  | 'clipboard';
export type ModalId =
  | 'change_password'
  | 'create_vault'
  | 'delete_confirm'
  | 'purge_confirm'
  | 'update_available'
  | 'update_signature_invalid'
  | 'whats_new'
  | 'proxy_ca_trust'
  | 'about'
  | 'shortcuts'
  | 'licenses';
export type SettingsTab = 'general' | 'security' | 'data';
export type GeneralNav = 'theme' | 'tags' | 'updates' | 'reset' | 'origin';
export type SecurityNav = 'access' | 'idle' | 'machine' | 'recovery' | 'panic';
export type DataNav = 'inventory' | 'import';
export type AgentNav = 'requests' | 'auto_approvals' | 'grant_log';

export interface Notice {
  tone: 'failure' | 'success';
  text: string;
}

/** The surfaces that show in place of the vault screens in any phase. */
export const TOOL_SURFACES: readonly Surface[] = ['generator', 'inspector', 'file_inspector', 'shredder', 'clipboard'];

/** The modals that a lock leaves open: they concern the program, not the vault. */
export const CHROME_MODALS: readonly ModalId[] = [
  'update_available',
  'update_signature_invalid',
  'whats_new',
  'proxy_ca_trust',
  'about',
  'shortcuts',
  'licenses',
];

const INFO_MODALS: readonly ModalId[] = ['about', 'shortcuts', 'licenses'];

/** The platform record until `platform_caps` answers: the one this program runs on. */
export const DEFAULT_PLATFORM: PlatformCaps = {
  os: 'linux',
  biometric: 'none',
  file_manager: 'Files',
  modifier: 'ctrl',
  time_machine: false,
};

/** How the page names the biometric method. */
export function biometricLabel(platform: PlatformCaps): string {
  if (platform.biometric === 'windows_hello') return 'Windows Hello';
  if (platform.biometric === 'touch_id') return 'Touch ID';
  return 'Biometric unlock';
}

export const DISMISSED_KEY = 'zorv_dismissed_health';
export const DEFAULT_INDEX_WIDTH = 268;
export const DEFAULT_MATRIX_WIDTH = 280;
export const DEFAULT_AUTO_LOCK_SECS = 300;
export const CHROME_SAVE_DEBOUNCE_MS = 250;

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

export interface StoreDeps {
  api: CommandApi;
  clock: Clock;
  storage: KeyValueStorage | null;
}

export type UpdateReason = 'manual' | 'weekly';

export class VaultStore {
  readonly api: CommandApi;
  readonly clock: Clock;
  readonly storage: KeyValueStorage | null;

  phase = $state<Phase>('boot');
  lockReason = $state<LockReason | null>(null);
  summary = $state<VaultSummary | null>(null);
  /** Raw: the list is replaced whole, never changed in place, so its thousands of rows get no proxies. */
  items = $state.raw<ItemSummary[]>([]);
  namedVaults = $state<NamedVault[]>([]);
  servedKeys = $state<unknown[]>([]);
  selectedId = $state<string | null>(null);
  query = $state('');
  searchResults = $state.raw<ItemSummary[] | null>(null);
  /** Plain: searches started, so a late answer can tell it is stale. */
  searchEpoch = 0;
  /** Plain: the session answers belong to, moved by every lock and unlock. */
  session = 0;
  /** Plain: an update check is running. */
  updateCheckBusy = false;
  creating = $state<string | null>(null);
  surface = $state<Surface>('vault');
  settingsTab = $state<SettingsTab>('general');
  generalNav = $state<GeneralNav>('theme');
  securityNav = $state<SecurityNav>('access');
  dataNav = $state<DataNav>('inventory');
  agentNav = $state<AgentNav>('requests');
  pendingRequestCount = $state(0);
  generatorHud = $state(false);
  sessionBegan = $state(0);
  phosphor = $state(DEFAULT_PHOSPHOR);
  typeface = $state(DEFAULT_TYPEFACE);
  textSize = $state(DEFAULT_TEXT_SIZE);
  platform = $state<PlatformCaps>({ ...DEFAULT_PLATFORM });
  kindFilter = $state('all');
  expandedKindGroups = $state<Set<string>>(new Set());
  indexCollapsed = $state(false);
  indexWidth = $state(DEFAULT_INDEX_WIDTH);
  matrixWidth = $state(DEFAULT_MATRIX_WIDTH);
  indexPinned = $state(false);
  typesHeight = $state<number | null>(null);
  tagsHeight = $state<number | null>(null);
  utilsHeight = $state<number | null>(null);
  /** Plain: the pending layout save. */
  chromeSaveTimer: TimerId | null = null;
  /** Plain: the layout changed since it was last saved. */
  chromeDirty = false;
  tagFilter = $state<string | null>(null);
  heldTags = $state<string[]>([]);
  autoLockSecs = $state(DEFAULT_AUTO_LOCK_SECS);
  searchOpen = $state(false);
  saving = $state(false);
  modal = $state<ModalId | null>(null);
  notice = $state<Notice | null>(null);
  updateInfo = $state<UpdateInfo | null>(null);
  /** Whether the program has a release feed to check; null until it has said. */
  updateFeed = $state<boolean | null>(null);
  updateProgress = $state<{ received: number; total: number } | null>(null);
  whatsNew = $state<Release[] | null>(null);
  clipboardEpoch = $state(0);
  healthAlerts = $state<HealthFinding[]>([]);
  showFair = $state(false);
  dismissedIds = $state<Set<string>>(new Set());
  healthOpen = $state(false);
  unlockRecovery = $state(false);
  editEpoch = $state(0);
  unmaskEpoch = $state(0);
  searchFocusEpoch = $state(0);
  pendingImport = $state<string | null>(null);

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
  activeHealth = $derived(
    notDismissed(this.healthAlerts, this.dismissedIds).filter((f) => this.showFair || f.severity !== 'info'),
  );
  healthBadge = $derived(badgeCount(notDismissed(this.healthAlerts, this.dismissedIds)));

  constructor(deps: StoreDeps) {
    this.api = deps.api;
    this.clock = deps.clock;
    this.storage = deps.storage;
    this.dismissedIds = readDismissed(this.storage);
  }

  get unlocked(): boolean {
    return this.phase === 'unlocked';
  }

  // ---- notices -------------------------------------------------------------------------------

  /**
   * Turns any rejection into its code and the screen's reaction: "locked" wipes, others notify. The
   * rejection of a request of an ended session (`session`, the one it was sent in) changes nothing:
   * the page already went through the lock that ended it.
   */
  failFrom(error: unknown, session: number = this.session): ErrorCode {
    const code = normalizeError(error);
    if (session !== this.session) return code;
    if (code === 'locked') {
      this.wipe(null);
      return code;
    }
    const text = ERROR_MESSAGES[code];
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
    const session = this.session;
    return (error) => this.failFrom(error, session);
  }

  /** Whether an answer to a request sent in `session` still belongs on the page. */
  current(session: number): boolean {
    return session === this.session;
  }

  /** For background reads: only a lock shows; any other failure leaves the page as it was. */
  private failQuietly(error: unknown, session: number): void {
    if (normalizeError(error) === 'locked') this.failFrom(error, session);
  }

  // ---- phases --------------------------------------------------------------------------------

  /** A new session: nothing an earlier one loaded (or a late answer put there) shows in it. */
  private beginSession(): void {
    this.session += 1;
    this.items = [];
    this.heldTags = [];
    this.searchResults = null;
    this.searchEpoch += 1;
    this.selectedId = null;
    this.namedVaults = [];
    this.healthAlerts = [];
    this.pendingRequestCount = 0;
  }

  enterUnlocked(summary: VaultSummary | null): void {
    this.beginSession();
    this.summary = summary;
    this.phase = 'unlocked';
    this.lockReason = null;
    this.notice = null;
    this.surface = 'vault';
    this.sessionBegan = this.clock.now();
    this.unlockRecovery = false;
    void this.loadSettings();
    void this.loadNamedVaults();
  }

  routeFromStatus(status: VaultStatus): void {
    if (status.unlocked) {
      this.beginSession();
      this.phase = 'unlocked';
      // A reload into an open session shows the stored look and the named vaults at once.
      void this.loadSettings();
      void this.loadNamedVaults();
    } else {
      this.phase = status.vault_exists ? 'locked' : 'onboarding';
    }
  }

  wipe(reason: LockReason | null = null): void {
    this.session += 1;
    this.phase = 'locked';
    this.lockReason = reason;
    this.summary = null;
    this.items = [];
    this.namedVaults = [];
    this.servedKeys = [];
    this.selectedId = null;
    this.query = '';
    this.searchResults = null;
    this.searchEpoch += 1;
    this.creating = null;
    this.surface = 'vault';
    this.agentNav = 'requests';
    this.pendingRequestCount = 0;
    this.generatorHud = false;
    this.sessionBegan = 0;
    this.kindFilter = 'all';
    this.tagFilter = null;
    this.heldTags = [];
    this.autoLockSecs = DEFAULT_AUTO_LOCK_SECS;
    this.searchOpen = false;
    this.saving = false;
    if (this.modal !== null && !CHROME_MODALS.includes(this.modal)) this.modal = null;
    this.notice = null;
    this.healthAlerts = [];
    this.showFair = false;
    this.dismissedIds = readDismissed(this.storage);
    this.healthOpen = false;
    this.editEpoch = 0;
    this.unmaskEpoch = 0;
    this.searchFocusEpoch = 0;
    this.pendingImport = null;
  }

  // ---- navigation ----------------------------------------------------------------------------

  openModal(id: ModalId): void {
    this.modal = id;
  }

  closeModal(): void {
    this.modal = null;
  }

  private closeSearch(): void {
    this.searchOpen = false;
  }

  private closeInfoModal(): void {
    if (this.modal !== null && INFO_MODALS.includes(this.modal)) this.modal = null;
  }

  openSettings(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.healthOpen = false;
    this.creating = null;
    this.surface = 'settings';
  }

  toggleSettings(): void {
    this.closeSearch();
    this.surface = this.surface === 'settings' ? 'vault' : 'settings';
  }

  openComposer(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.healthOpen = false;
    this.closeInfoModal();
    this.startCreatingKind(kindForNewItem(this.kindFilter));
  }

  startCreating(): void {
    if (this.surface === 'settings') return;
    this.startCreatingKind(kindForNewItem(this.kindFilter));
  }

  startCreatingKind(kind: string): void {
    this.surface = 'vault';
    this.selectedId = null;
    this.creating = kind;
  }

  openHealthCenter(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.creating = null;
    this.surface = 'vault';
    this.healthOpen = true;
  }

  openHeatmap(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.creating = null;
    this.surface = 'settings';
    this.settingsTab = 'data';
    this.dataNav = 'inventory';
  }

  openOrigin(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.healthOpen = false;
    this.creating = null;
    this.closeInfoModal();
    this.surface = 'settings';
    this.settingsTab = 'general';
    this.generalNav = 'origin';
  }

  openRecoverySettings(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.creating = null;
    this.surface = 'settings';
    this.settingsTab = 'security';
    this.securityNav = 'recovery';
  }

  openImport(format: string): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.creating = null;
    this.surface = 'settings';
    this.settingsTab = 'data';
    this.dataNav = 'import';
    this.pendingImport = format;
  }

  focusSearch(): void {
    if (!this.unlocked) return;
    this.creating = null;
    this.healthOpen = false;
    this.surface = 'vault';
    this.searchFocusEpoch += 1;
  }

  async requestRecovery(): Promise<void> {
    this.unlockRecovery = true;
    if (this.unlocked) {
      this.wipe('manual');
      const session = this.session;
      try {
        await this.api.lockVault();
      } catch (err) {
        this.failFrom(err, session);
      }
    }
  }

  private openTool(surface: Surface): void {
    this.closeSearch();
    this.healthOpen = false;
    this.selectedId = null;
    this.creating = null;
    this.surface = surface;
  }

  openGenerator(): void {
    this.openTool('generator');
  }
  openInspector(): void {
    this.openTool('inspector');
  }
  openFileInspector(): void {
    this.openTool('file_inspector');
  }
  openShredder(): void {
    this.openTool('shredder');
  }
  openClipboard(): void {
    this.openTool('clipboard');
  }

  openAgentSurface(page: AgentNav): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.healthOpen = false;
    this.creating = null;
    this.surface = 'agent';
    this.agentNav = page;
  }
  openGrantRequests(): void {
    this.openAgentSurface('requests');
  }
  openAutoApprovals(): void {
    this.openAgentSurface('auto_approvals');
  }
  openGrantLog(): void {
    this.openAgentSurface('grant_log');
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

  openHealthItem(itemId: string): void {
    this.surface = 'vault';
    this.creating = null;
    this.selectedId = itemId;
  }

  healthFor(itemId: string): HealthFinding[] {
    return this.activeHealth.filter((f) => f.item_id === itemId);
  }

  // ---- items and named vaults ----------------------------------------------------------------

  async loadItems(options: { skipHealth?: boolean } = {}): Promise<void> {
    const session = this.session;
    try {
      const [items, tags] = await Promise.all([this.api.listItems(), this.api.listCatalogTags()]);
      if (!this.current(session)) return;
      this.items = items;
      this.heldTags = tags;
      this.syncSummaryToActiveVault();
    } catch (err) {
      this.failFrom(err, session);
      return;
    }
    if (!blank(this.query)) await this.search();
    if (!options.skipHealth && this.current(session)) await this.loadHealth();
  }

  syncSummaryToActiveVault(): void {
    if (!this.summary) return;
    const span = itemTimeSpan(this.items);
    this.summary = {
      ...this.summary,
      item_count: this.items.length,
      created_at: span.created,
      modified_at: span.modified,
    };
  }

  async loadNamedVaults(): Promise<void> {
    const session = this.session;
    try {
      const vaults = await this.api.listNamedVaults();
      if (this.current(session)) this.namedVaults = vaults;
    } catch (err) {
      this.failFrom(err, session);
    }
  }

  async selectNamedVault(name: string): Promise<void> {
    this.selectedId = null;
    this.creating = null;
    const session = this.session;
    try {
      await this.api.selectNamedVault(name);
    } catch (err) {
      this.failFrom(err, session);
      return;
    }
    if (!this.current(session)) return;
    await this.loadNamedVaults();
    await this.loadItems();
  }

  async renameNamedVault(name: string, newName: string): Promise<'ok' | 'kind_mismatch' | 'failed'> {
    if (name === newName) return 'ok';
    return this.namedVaultWrite(async () => {
      await this.api.renameNamedVault(name, newName);
      await this.loadNamedVaults();
      this.succeed(VAULT_RENAMED_TEXT);
    });
  }

  async createNamedVault(name: string): Promise<'ok' | 'kind_mismatch' | 'failed'> {
    return this.namedVaultWrite(async () => {
      await this.api.addNamedVault(name, true);
      await this.selectNamedVault(name);
    });
  }

  private namedVaultWrite(work: () => Promise<void>): Promise<'ok' | 'kind_mismatch' | 'failed'> {
    return this.whileSaving(
      async () => {
        await work();
        return 'ok' as const;
      },
      (err, session) => {
        // A refused name is worded by the dialog itself.
        if (normalizeError(err) === 'kind_mismatch') return 'kind_mismatch' as const;
        this.failFrom(err, session);
        return 'failed' as const;
      },
    );
  }

  async loadHealth(): Promise<void> {
    const session = this.session;
    try {
      const findings = await this.api.checkVaultHealth();
      if (this.current(session)) this.healthAlerts = findings;
    } catch (err) {
      this.failQuietly(err, session);
    }
  }

  async refreshItemHealth(itemId: string): Promise<void> {
    const session = this.session;
    try {
      const findings = await this.api.checkItemHealth(itemId);
      if (!this.current(session)) return;
      this.healthAlerts = [...this.healthAlerts.filter((f) => f.item_id !== itemId), ...findings];
    } catch (err) {
      this.failQuietly(err, session);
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
      this.storage?.setItem(DISMISSED_KEY, JSON.stringify([...ids]));
    } catch {
      // Unusable storage: the dismissal holds for this page only.
    }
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
      if (epoch === this.searchEpoch) this.failFrom(err);
    }
  }

  async loadDetail(id: string): Promise<unknown | null> {
    const session = this.session;
    try {
      const detail = await this.api.getItem(id);
      return this.current(session) ? detail : null;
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

  async persist<T extends { id: string }>(call: () => Promise<T>): Promise<T | null> {
    return this.whileSaving(async (session) => {
      const result = await call();
      if (!this.current(session)) return null;
      await this.loadItems({ skipHealth: true });
      if (!this.current(session)) return null;
      this.selectedId = result.id;
      await this.refreshItemHealth(result.id);
      return result;
    }, (err, session) => this.failStale(err, null, session));
  }

  deleteItem(id: string): Promise<boolean> {
    return this.whileSaving(async (session) => {
      await this.api.deleteItem(id);
      if (!this.current(session)) return false;
      if (this.selectedId === id) this.selectedId = null;
      await this.loadItems();
      return true;
    }, (err, session) => this.failStale(err, false, session));
  }

  setCatalogTags(tags: string[]): Promise<boolean> {
    return this.whileSaving(async (session) => {
      await this.api.setCatalogTags(tags);
      const held = await this.api.listCatalogTags();
      if (!this.current(session)) return false;
      this.heldTags = held;
      return true;
    }, (err, session) => this.failStale(err, false, session));
  }

  /**
   * A write: `saving` shows while it runs and clears however it ends (a lock has cleared it already
   * when the write outlives its session). Both parts learn the session the write was started in.
   */
  private async whileSaving<T>(
    work: (session: number) => Promise<T>,
    failed: (err: unknown, session: number) => T | Promise<T>,
  ): Promise<T> {
    const session = this.session;
    this.saving = true;
    try {
      return await work(session);
    } catch (err) {
      return await failed(err, session);
    } finally {
      if (this.current(session)) this.saving = false;
    }
  }

  /** The failure notice, then a reload of the list when the item changed under the page. */
  private async failStale<T>(err: unknown, value: T, session: number): Promise<T> {
    const code = this.failFrom(err, session);
    if (this.current(session)) await this.refreshIfStale(code);
    return value;
  }

  async refreshIfStale(code: ErrorCode): Promise<void> {
    if (STALE_CODES.has(code)) await this.loadItems();
  }

  // ---- settings ------------------------------------------------------------------------------

  async loadSettings(): Promise<void> {
    const session = this.session;
    try {
      const s = await this.api.getSettings();
      if (!this.current(session)) return;
      this.autoLockSecs = s.auto_lock_timeout_secs;
      this.phosphor = validPhosphor(s.phosphor);
      this.typeface = validTypeface(s.typeface);
      this.textSize = validTextSize(s.text_size);
    } catch (err) {
      this.failFrom(err, session);
    }
  }

  private settingWrite(work: (session: number) => Promise<unknown>): Promise<boolean> {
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

  setAutoLockTimeout(secs: number): Promise<boolean> {
    return this.settingWrite(async (session) => {
      await this.api.setAutoLockTimeout(secs);
      if (this.current(session)) this.autoLockSecs = secs;
    });
  }

  setPhosphor(id: string): Promise<boolean> {
    this.phosphor = id;
    return this.settingWrite(() => this.api.setPhosphor(id));
  }

  setTypeface(id: string): Promise<boolean> {
    this.typeface = id;
    return this.settingWrite(() => this.api.setTypeface(id));
  }

  setTextSize(id: string): Promise<boolean> {
    this.textSize = id;
    return this.settingWrite(() => this.api.setTextSize(id));
  }

  // ---- copies from the selected item ---------------------------------------------------------

  private async copySelected(work: (id: string) => Promise<unknown>): Promise<void> {
    const id = this.selectedId;
    if (id === null) return;
    const session = this.session;
    try {
      await work(id);
    } catch (err) {
      this.failFrom(err, session);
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

  async refreshPendingRequests(): Promise<void> {
    if (!this.unlocked) {
      this.pendingRequestCount = 0;
      return;
    }
    const session = this.session;
    try {
      const requests = await this.api.listGrantRequests();
      if (this.current(session)) this.pendingRequestCount = this.unlocked ? requests.length : 0;
    } catch (err) {
      if (this.current(session)) this.pendingRequestCount = 0;
      this.failQuietly(err, session);
    }
  }

  // ---- layout --------------------------------------------------------------------------------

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
      this.failFrom(err);
    }
  }

  async loadChrome(): Promise<void> {
    try {
      this.applyChrome(await this.api.getChromePrefs());
    } catch (err) {
      this.failFrom(err);
    }
  }

  async resetChrome(): Promise<void> {
    this.stopChromeTimer();
    this.chromeDirty = false;
    try {
      this.applyChrome(await this.api.resetChromePrefs());
      this.succeed(LAYOUT_RESTORED_TEXT);
    } catch (err) {
      this.failFrom(err);
    }
  }

  // ---- updates -------------------------------------------------------------------------------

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
    this.updateCheckBusy = true;
    try {
      if (!(await this.loadUpdateFeed())) {
        // Nothing to check: asked for, the page says why; the weekly rule never asks here.
        if (reason === 'manual') this.succeed(NO_UPDATE_FEED_TEXT);
        return;
      }
      const offer = await this.api.checkUpdate();
      if (offer) {
        this.updateInfo = offer;
        this.updateProgress = null;
        this.modal = 'update_available';
      } else if (reason === 'manual') {
        try {
          this.succeed(upToDateText(await this.api.appVersion()));
        } catch (err) {
          this.failFrom(err);
        }
      }
    } catch (err) {
      const code = normalizeError(err);
      if (code === 'update_signature_invalid') {
        this.notice = null;
        this.modal = 'update_signature_invalid';
      } else if (!(code === 'update_offline' && reason === 'weekly')) {
        this.failFrom(err);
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
    this.whatsNew = releases;
    if (this.modal !== 'update_available' && this.modal !== 'update_signature_invalid') this.modal = 'whats_new';
  }

  maybeShowWhatsNew(): void {
    if (this.whatsNew && this.modal === null && this.updateProgress === null) this.modal = 'whats_new';
  }

  async dismissWhatsNew(): Promise<void> {
    try {
      await this.api.dismissWhatsNew();
    } catch (err) {
      this.failFrom(err);
      return;
    }
    this.whatsNew = null;
    if (this.modal === 'whats_new') this.modal = null;
  }

  async closeChromeModal(): Promise<void> {
    if (this.modal === 'update_available' && this.updateProgress !== null) return;
    if (this.modal === 'whats_new') {
      await this.dismissWhatsNew();
      return;
    }
    const closed = this.modal;
    this.modal = null;
    if (closed === 'update_available') this.maybeShowWhatsNew();
  }

  // ---- the proxy's local CA ------------------------------------------------------------------

  /**
   * A proxy grant was minted: until the CA's trust instructions have been shown, show them. Behind
   * another dialog they wait for the next grant, which asks again.
   */
  async offerCaTrust(): Promise<void> {
    if (this.modal !== null) return;
    try {
      const trust = await this.api.proxyCaTrust();
      if (trust.shown || trust.fingerprint === null || this.modal !== null) return;
      this.modal = 'proxy_ca_trust';
    } catch {
      // The next grant asks again.
    }
  }

  /** The instructions were read: the program records it, so that grants stop bringing them up. */
  async closeCaTrust(): Promise<void> {
    if (this.modal === 'proxy_ca_trust') this.modal = null;
    try {
      await this.api.markProxyCaShown();
    } catch (err) {
      this.failFrom(err);
    }
  }

  /** Every member as plain JSON, for the test shell's inspection hook. */
  snapshot(): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const key of STORE_MEMBERS) {
      const value = (this as unknown as Record<string, unknown>)[key];
      out[key] = value instanceof Set ? [...value] : $state.snapshot(value);
    }
    return out;
  }
}

/** The members the inspection hook reports: every stored and derived member. */
export const STORE_MEMBERS = [
  'phase',
  'lockReason',
  'summary',
  'items',
  'namedVaults',
  'servedKeys',
  'selectedId',
  'query',
  'searchResults',
  'searchEpoch',
  'session',
  'updateCheckBusy',
  'creating',
  'surface',
  'settingsTab',
  'generalNav',
  'securityNav',
  'dataNav',
  'agentNav',
  'pendingRequestCount',
  'generatorHud',
  'sessionBegan',
  'phosphor',
  'typeface',
  'textSize',
  'platform',
  'kindFilter',
  'expandedKindGroups',
  'indexCollapsed',
  'indexWidth',
  'matrixWidth',
  'indexPinned',
  'typesHeight',
  'tagsHeight',
  'utilsHeight',
  'chromeSaveTimer',
  'chromeDirty',
  'tagFilter',
  'heldTags',
  'autoLockSecs',
  'searchOpen',
  'saving',
  'modal',
  'notice',
  'updateInfo',
  'updateFeed',
  'updateProgress',
  'whatsNew',
  'clipboardEpoch',
  'healthAlerts',
  'showFair',
  'dismissedIds',
  'healthOpen',
  'unlockRecovery',
  'editEpoch',
  'unmaskEpoch',
  'searchFocusEpoch',
  'pendingImport',
  'visibleItems',
  'selected',
  'tags',
  'kindCounts',
  'activeHealth',
  'healthBadge',
] as const;
