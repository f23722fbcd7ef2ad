// Native menu choices. One choice reaches the page up to three ways (the pushed event, the document
// event, and a take of the parked action when the window regains focus); it runs once.

import type { Clock } from '../format/clock';
import type { PageStore } from '../store/store.svelte';

export const DEDUP_WINDOW_MS = 300;

type Action = (store: PageStore) => void;

const copyFormats: Readonly<Record<string, string>> = {
  database: 'db_postgresql',
  email_smtp: 'smtp_env',
  vpn: 'vpn_endpoint',
  registry: 'registry_docker_login',
  wifi: 'wifi_qr',
};

const nothing: Action = () => {};

/** Every menu id the page knows, its action, and whether it runs while the vault is not open. */
export const MENU_ACTIONS: Readonly<Record<string, { run: Action; anyPhase?: true }>> = {
  about: { run: (s) => s.nav.openOrigin() },
  vault_properties: { run: (s) => s.nav.openOrigin() },
  settings: { run: (s) => s.nav.openSettings() },
  new_item: { run: (s) => s.nav.openComposer() },
  import_1password: { run: (s) => s.nav.openImport('one_password') },
  import_bitwarden: { run: (s) => s.nav.openImport('bitwarden') },
  import_keepass: { run: (s) => s.nav.openImport('keepass') },
  import_chrome: { run: (s) => s.nav.openImport('chrome') },
  // The program acts on these itself.
  export_vault: { run: nothing, anyPhase: true },
  reveal_vault: { run: nothing, anyPhase: true },
  lock_vault: { run: nothing, anyPhase: true },
  help_docs: { run: nothing, anyPhase: true },
  help_support: { run: nothing, anyPhase: true },
  search_vault: { run: (s) => s.nav.focusSearch() },
  generate_password: { run: (s) => s.nav.openGenerator(), anyPhase: true },
  tool_generator: { run: (s) => s.nav.openGenerator(), anyPhase: true },
  show_sidebar: { run: (s) => s.layout.toggleIndex() },
  collapse_groups: { run: (s) => s.layout.collapseKindGroups() },
  expand_groups: { run: (s) => s.layout.expandKindGroups() },
  show_health: { run: (s) => s.nav.openHealthCenter() },
  vault_health: { run: (s) => s.nav.openHealthCenter() },
  show_heatmap: { run: (s) => s.nav.openHeatmap() },
  create_new_vault: {
    run: (s) => {
      if (s.items.summary?.read_only !== true) s.nav.openModal('create_vault');
    },
  },
  change_password: { run: (s) => s.nav.openModal('change_password') },
  generate_recovery: { run: (s) => s.nav.openRecoverySettings() },
  recover_shares: { run: (s) => void s.requestRecovery(), anyPhase: true },
  edit_item: { run: (s) => (s.nav.editEpoch += 1) },
  set_expiry: { run: (s) => (s.nav.editEpoch += 1) },
  delete_item: {
    run: (s) => {
      if (s.items.selectedId !== null) s.nav.openModal('delete_confirm');
    },
  },
  reveal_secret: { run: (s) => (s.nav.unmaskEpoch += 1) },
  copy_username: { run: (s) => void s.items.copySelectedField('username') },
  copy_password: { run: (s) => void s.items.copySelectedField('password') },
  copy_wifi_password: { run: (s) => void s.items.copySelectedField('password') },
  copy_card_number: { run: (s) => void s.items.copySelectedField('card_number') },
  copy_cvc: { run: (s) => void s.items.copySelectedField('cvc') },
  copy_totp: { run: (s) => void s.items.copySelectedTotp() },
  copy_env: { run: (s) => void s.items.copySelectedEnv() },
  copy_connection_string: {
    run: (s) => {
      const format = s.items.selected ? copyFormats[s.items.selected.kind] : undefined;
      if (format) void s.items.copySelectedDerived(format);
    },
  },
  tool_inspector: { run: (s) => s.nav.openInspector(), anyPhase: true },
  tool_clipboard: { run: (s) => s.nav.openClipboard(), anyPhase: true },
  tool_file_inspector: { run: (s) => s.nav.openFileInspector(), anyPhase: true },
  tool_shredder: { run: (s) => s.nav.openShredder(), anyPhase: true },
  help_shortcuts: { run: (s) => s.nav.openModal('shortcuts'), anyPhase: true },
  help_licenses: { run: (s) => s.nav.openModal('licenses'), anyPhase: true },
};

/** The id of a menu action given as the id itself or as a record with an `id`; "" for anything else. */
export function menuActionId(input: unknown): string {
  if (typeof input === 'string') return input;
  if (input && typeof input === 'object' && typeof (input as { id?: unknown }).id === 'string') {
    return (input as { id: string }).id;
  }
  return '';
}

export type MenuSource = 'event' | 'take';

export interface MenuHandler {
  /** Handles one delivery of a menu choice. */
  handle(input: unknown, source?: MenuSource): void;
  /** Asks the program for a choice parked while the window was unfocused, and handles it. */
  takePending(): Promise<void>;
}

export function createMenuHandler(store: PageStore, clock: Clock): MenuHandler {
  let lastId = '';
  let lastAt = -Infinity;
  // Ids that came by event since the previous take: a take never replays one of them.
  let seenSinceTake = new Set<string>();

  const handle = (input: unknown, source: MenuSource = 'event'): void => {
    const id = menuActionId(input);
    if (id === '') return;
    if (source === 'event') seenSinceTake.add(id);
    const now = clock.monotonic();
    if (id === lastId && now - lastAt < DEDUP_WINDOW_MS) return;
    lastId = id;
    lastAt = now;
    const action = MENU_ACTIONS[id];
    if (!action) return;
    if (store.session.phase !== 'unlocked' && !action.anyPhase) return;
    action.run(store);
  };

  const takePending = async (): Promise<void> => {
    let parked: string | null;
    try {
      parked = await store.api.takePendingMenuAction();
    } catch {
      return;
    }
    const seen = seenSinceTake;
    seenSinceTake = new Set();
    if (typeof parked === 'string' && parked !== '' && !seen.has(parked)) handle(parked, 'take');
  };

  return { handle, takePending };
}
