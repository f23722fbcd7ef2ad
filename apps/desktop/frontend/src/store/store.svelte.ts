// The page's one shared state, in slices: the session (phase, notice, the generation answers belong
// to), navigation, items, layout, health, settings, the agent's badge and updates. A component asks
// `useStore()` and uses the slices it needs; a slice reaches the others through this root, and the
// program only through the command façade. Members are reactive except the plain bookkeeping fields,
// which redraw nothing.
//
// Starting a session and the lock are the two moves that touch every slice, so they live here.

import type { CommandApi } from '../api/commands';
import type { LockReason } from '../api/events';
import type { VaultStatus, VaultSummary } from '../api/types';
import type { Clock } from '../format/clock';
import { AgentSlice } from './agent.svelte';
import { HealthSlice, type KeyValueStorage } from './health.svelte';
import { ItemsSlice } from './items.svelte';
import { LayoutSlice } from './layout.svelte';
import { NavigationSlice } from './navigation.svelte';
import { SessionSlice } from './session.svelte';
import { SettingsSlice } from './settings.svelte';
import { UpdatesSlice } from './updates.svelte';

export interface StoreDeps {
  api: CommandApi;
  clock: Clock;
  storage: KeyValueStorage | null;
}

export class PageStore {
  readonly api: CommandApi;
  readonly clock: Clock;
  readonly storage: KeyValueStorage | null;

  readonly session: SessionSlice;
  readonly nav: NavigationSlice;
  readonly items: ItemsSlice;
  readonly layout: LayoutSlice;
  readonly health: HealthSlice;
  readonly settings: SettingsSlice;
  readonly agent: AgentSlice;
  readonly updates: UpdatesSlice;

  constructor(deps: StoreDeps) {
    this.api = deps.api;
    this.clock = deps.clock;
    this.storage = deps.storage;
    this.session = new SessionSlice(this);
    this.nav = new NavigationSlice(this);
    this.items = new ItemsSlice(this);
    this.layout = new LayoutSlice(this);
    this.health = new HealthSlice(this);
    this.settings = new SettingsSlice(this);
    this.agent = new AgentSlice(this);
    this.updates = new UpdatesSlice(this);
  }

  /** A new session: nothing an earlier one loaded (or a late answer put there) shows in it. */
  private beginSession(): void {
    this.session.generation += 1;
    this.items.beginSession();
    this.health.beginSession();
    this.agent.beginSession();
  }

  enterUnlocked(summary: VaultSummary | null): void {
    this.beginSession();
    this.items.summary = summary;
    this.session.phase = 'unlocked';
    this.session.lockReason = null;
    this.session.notice = null;
    this.nav.surface = 'vault';
    this.session.sessionBegan = this.clock.now();
    this.session.unlockRecovery = false;
    void this.settings.loadSettings();
    void this.items.loadNamedVaults();
  }

  routeFromStatus(status: VaultStatus): void {
    if (status.unlocked) {
      this.beginSession();
      this.session.phase = 'unlocked';
      // A reload into an open session shows the stored look and the named vaults at once.
      void this.settings.loadSettings();
      void this.items.loadNamedVaults();
    } else {
      this.session.phase = status.vault_exists ? 'locked' : 'onboarding';
    }
  }

  /**
   * The lock: every slice drops what belongs to the vault. The look, the layout, the settings page
   * shown, the update state and the program's own modals stay.
   */
  wipe(reason: LockReason | null = null): void {
    this.session.generation += 1;
    this.session.wipe(reason);
    this.items.wipe();
    this.nav.wipe();
    this.health.wipe();
    this.settings.wipe();
    this.agent.wipe();
  }

  async requestRecovery(): Promise<void> {
    this.session.unlockRecovery = true;
    if (this.session.unlocked) {
      this.wipe('manual');
      const generation = this.session.generation;
      try {
        await this.api.lockVault();
      } catch (err) {
        this.session.failFrom(err, generation);
      }
    }
  }

  /** Every member of every slice as plain JSON, for the test shell's inspection hook. */
  snapshot(): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const [key, slice, member] of STORE_MEMBERS) {
      const value = (this[slice] as unknown as Record<string, unknown>)[member ?? key];
      out[key] = value instanceof Set ? [...value] : $state.snapshot(value);
    }
    return out;
  }
}

type SliceName = 'session' | 'nav' | 'items' | 'layout' | 'health' | 'settings' | 'agent' | 'updates';

/**
 * The members the inspection hook reports, each with its slice (and its name there when it differs):
 * every stored and derived member.
 */
export const STORE_MEMBERS: readonly (readonly [string, SliceName, string?])[] = [
  ['phase', 'session'],
  ['lockReason', 'session'],
  ['summary', 'items'],
  ['items', 'items'],
  ['namedVaults', 'items'],
  ['selectedId', 'items'],
  ['query', 'items'],
  ['searchResults', 'items'],
  ['searchEpoch', 'items'],
  ['changesAnswering', 'items'],
  ['session', 'session', 'generation'],
  ['updateCheckBusy', 'updates'],
  ['creating', 'nav'],
  ['surface', 'nav'],
  ['settingsTab', 'nav'],
  ['generalNav', 'nav'],
  ['securityNav', 'nav'],
  ['dataNav', 'nav'],
  ['agentNav', 'nav'],
  ['pendingRequestCount', 'agent'],
  ['generatorHud', 'nav'],
  ['sessionBegan', 'session'],
  ['phosphor', 'settings'],
  ['typeface', 'settings'],
  ['textSize', 'settings'],
  ['platform', 'settings'],
  ['kindFilter', 'items'],
  ['expandedKindGroups', 'layout'],
  ['indexCollapsed', 'layout'],
  ['indexWidth', 'layout'],
  ['matrixWidth', 'layout'],
  ['indexPinned', 'layout'],
  ['typesHeight', 'layout'],
  ['tagsHeight', 'layout'],
  ['utilsHeight', 'layout'],
  ['chromeSaveTimer', 'layout'],
  ['chromeDirty', 'layout'],
  ['tagFilter', 'items'],
  ['heldTags', 'items'],
  ['autoLockSecs', 'settings'],
  ['searchOpen', 'nav'],
  ['saving', 'session'],
  ['modal', 'nav'],
  ['notice', 'session'],
  ['updateInfo', 'updates'],
  ['updateFeed', 'updates'],
  ['updateProgress', 'updates'],
  ['whatsNew', 'updates'],
  ['clipboardEpoch', 'nav'],
  ['healthAlerts', 'health'],
  ['showFair', 'health'],
  ['dismissedIds', 'health'],
  ['healthOpen', 'nav'],
  ['unlockRecovery', 'session'],
  ['editEpoch', 'nav'],
  ['unmaskEpoch', 'nav'],
  ['searchFocusEpoch', 'nav'],
  ['pendingImport', 'nav'],
  ['visibleItems', 'items'],
  ['selected', 'items'],
  ['tags', 'items'],
  ['kindCounts', 'items'],
  ['activeHealth', 'health'],
  ['healthBadge', 'health'],
];
