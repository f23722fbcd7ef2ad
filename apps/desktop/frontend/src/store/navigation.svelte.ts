// The navigation slice: which surface, settings page, agent page and modal show, the composer, the
// search box and health centre being open, and the one-shot signals the menu sends to the shown item
// (edit, unmask, focus the search, the clipboard cleared).

import { kindForNewItem } from '../format/kinds';
import { Slice } from './slice';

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

export class NavigationSlice extends Slice {
  surface = $state<Surface>('vault');
  settingsTab = $state<SettingsTab>('general');
  generalNav = $state<GeneralNav>('theme');
  securityNav = $state<SecurityNav>('access');
  dataNav = $state<DataNav>('inventory');
  agentNav = $state<AgentNav>('requests');
  creating = $state<string | null>(null);
  modal = $state<ModalId | null>(null);
  searchOpen = $state(false);
  healthOpen = $state(false);
  generatorHud = $state(false);
  pendingImport = $state<string | null>(null);
  clipboardEpoch = $state(0);
  editEpoch = $state(0);
  unmaskEpoch = $state(0);
  searchFocusEpoch = $state(0);

  private get unlocked(): boolean {
    return this.root.session.unlocked;
  }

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
    this.startCreatingKind(kindForNewItem(this.root.items.kindFilter));
  }

  startCreating(): void {
    if (this.surface === 'settings') return;
    this.startCreatingKind(kindForNewItem(this.root.items.kindFilter));
  }

  startCreatingKind(kind: string): void {
    this.surface = 'vault';
    this.root.items.selectedId = null;
    this.creating = kind;
  }

  openHealthCenter(): void {
    if (!this.unlocked) return;
    this.closeSearch();
    this.creating = null;
    this.surface = 'vault';
    this.healthOpen = true;
  }

  /** The settings at one of their tabs, out of the search and of a new item's editor. */
  private openSettingsTab(tab: SettingsTab): void {
    this.closeSearch();
    this.creating = null;
    this.surface = 'settings';
    this.settingsTab = tab;
  }

  openHeatmap(): void {
    if (!this.unlocked) return;
    this.openSettingsTab('data');
    this.dataNav = 'inventory';
  }

  openOrigin(): void {
    if (!this.unlocked) return;
    this.healthOpen = false;
    this.closeInfoModal();
    this.openSettingsTab('general');
    this.generalNav = 'origin';
  }

  openRecoverySettings(): void {
    if (!this.unlocked) return;
    this.openSettingsTab('security');
    this.securityNav = 'recovery';
  }

  openImport(format: string): void {
    if (!this.unlocked) return;
    this.openSettingsTab('data');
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

  private openTool(surface: Surface): void {
    this.closeSearch();
    this.healthOpen = false;
    this.root.items.selectedId = null;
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

  openHealthItem(itemId: string): void {
    this.surface = 'vault';
    this.creating = null;
    this.root.items.selectedId = itemId;
  }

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
      this.root.session.failFrom(err);
    }
  }

  /** The vault's views close; the settings page shown and the program's own modals stay. */
  wipe(): void {
    this.creating = null;
    this.surface = 'vault';
    this.agentNav = 'requests';
    this.generatorHud = false;
    this.searchOpen = false;
    if (this.modal !== null && !CHROME_MODALS.includes(this.modal)) this.modal = null;
    this.healthOpen = false;
    this.editEpoch = 0;
    this.unmaskEpoch = 0;
    this.searchFocusEpoch = 0;
    this.pendingImport = null;
  }
}
