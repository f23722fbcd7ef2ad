// The command façade: one function per command, sending exactly the command's camelCase keys. Every
// rejection is reported to the program once, here, and re-raised as a known code.

import type { Transport, Unsubscribe } from '../bridge';
import { type Refusal, foldRejection, normalizeError, rejectionReason } from './errors';
import type {
  AlwaysApproveRule,
  ChromePrefs,
  GrantEvent,
  GrantLogExport,
  GrantRequest,
  HealthFinding,
  ItemSummary,
  LayoutRecord,
  NamedVault,
  NativeMenuState,
  PlatformCaps,
  ProxyCaTrust,
  TracingScope,
  Settings,
  UpdateInfo,
  VaultStatus,
  WebkitHeap,
} from './types';

type Args = Record<string, unknown>;

export function createCommandApi(transport: Transport) {
  const report = (site: string, value: unknown): void => {
    // Fire and forget: the report's own failure is never reported.
    transport.invoke('debug_frontend_reject', { site, kind: foldRejection(value) }).catch(() => {});
  };

  /** A call whose refusal throws the bare code, or the code with its reason (a `Refusal`) when the
   * command named one. */
  async function call<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
    try {
      return (await transport.invoke(cmd, args)) as T;
    } catch (err) {
      report(cmd, err);
      const reason = rejectionReason(err);
      if (reason === null) throw normalizeError(err);
      const refusal: Refusal = { code: normalizeError(err), reason };
      throw refusal;
    }
  }

  /** A call whose refusal keeps its reason: throws a `Refusal` instead of the bare code. */
  async function callWithReason<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
    try {
      return (await transport.invoke(cmd, args)) as T;
    } catch (err) {
      report(cmd, err);
      const refusal: Refusal = { code: normalizeError(err), reason: rejectionReason(err) };
      throw refusal;
    }
  }

  async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
    try {
      return await transport.listen(event, (payload) => handler(payload as T));
    } catch (err) {
      report(`listen:${event}`, err);
      throw normalizeError(err);
    }
  }

  const orNull = (branch: string | null | undefined): string | null =>
    branch === undefined || branch === null || branch === '' ? null : branch;

  return {
    listen,

    /** The program's version; a failure raises the normalised code without a report. */
    async appVersion(): Promise<string> {
      try {
        return await transport.appVersion();
      } catch (err) {
        throw normalizeError(err);
      }
    },

    // Vault and session
    vaultStatus: () => call<VaultStatus>('vault_status'),
    platformCaps: () => call<PlatformCaps>('platform_caps'),
    webkitHeap: () => call<WebkitHeap>('webkit_heap'),
    createVault: (password: string, duressPassword: string | null, k: number, n: number) =>
      call('create_vault', { password, duressPassword, k, n }),
    generateRecoveryShares: (k: number, n: number, password: string | null, oldShares: string[] | null) =>
      call('generate_recovery_shares', { k, n, password, oldShares }),
    openVault: (password: string) => call('open_vault', { password }),
    openBiometric: () => call('open_biometric'),
    setBiometricEnabled: (enabled: boolean, password: string | null) =>
      call('set_biometric_enabled', { enabled, password }),
    lockVault: () => call<null>('lock_vault'),
    saveVault: () => call<null>('save_vault'),
    changePassword: (oldPassword: string, newPassword: string) =>
      call('change_password', { oldPassword, newPassword }),
    recoverVault: (shares: string[], newPassword: string) => call('recover_vault', { shares, newPassword }),
    checkShareHint: (share: string) => call('check_share_hint', { share }),
    getTmutilExclusion: () => call<boolean>('get_tmutil_exclusion'),
    setTmutilExclusion: (excluded: boolean) => call('set_tmutil_exclusion', { excluded }),
    exportVault: () => call('export_vault'),
    revealVaultInFinder: () => call('reveal_vault_in_finder'),

    // Named vaults
    listNamedVaults: () => call<NamedVault[]>('list_named_vaults'),
    selectNamedVault: (name: string) => call('select_named_vault', { name }),
    addNamedVault: (name: string, listed = true) => call('add_named_vault', { name, listed }),
    renameNamedVault: (name: string, newName: string) => call('rename_named_vault', { name, newName }),

    // Settings
    getSettings: () => call<Settings>('get_settings'),
    setAutoLockTimeout: (secs: number) => call('set_auto_lock_timeout', { secs }),
    setPhosphor: (phosphor: string) => call('set_phosphor', { phosphor }),
    setTypeface: (typeface: string) => call('set_typeface', { typeface }),
    setTextSize: (textSize: string) => call('set_text_size', { textSize }),

    // Grants and approvals
    grantLog: () => call<GrantEvent[]>('grant_log'),
    listGrantRequests: () => call<GrantRequest[]>('list_grant_requests'),
    approveGrantRequest: (requestId: string, ttlSecs: number | null) =>
      call('approve_grant_request', { requestId, ttlSecs }),
    denyGrantRequest: (requestId: string) => call('deny_grant_request', { requestId }),
    confirmAlwaysApprove: (requestId: string, ttlSecs: number | null) =>
      call('confirm_always_approve', { requestId, ttlSecs }),
    listAlwaysApprove: () => call<AlwaysApproveRule[]>('list_always_approve'),
    revokeAlwaysApprove: (service: string, alias: string) => call('revoke_always_approve', { service, alias }),
    exportGrantLog: (options: GrantLogExport) =>
      call<boolean>('export_grant_log', { format: options.format, includeHandles: options.includeHandles }),

    // Menu and desktop
    syncNativeMenu: (state: NativeMenuState) => call<null>('sync_native_menu', { state }),
    takePendingMenuAction: () => call<string | null>('take_pending_menu_action'),
    openHelpLink: (kind: string) => call('open_help_link', { kind }),

    // Import
    parseImportPreview: (format: string, password: string | null, withKeyfile = false, reuseFile = false) =>
      callWithReason('parse_import_preview', { format, password, withKeyfile, reuseFile }),
    executeImport: (previewId: string, resolution: unknown) =>
      callWithReason('execute_import', { previewId, resolution }),

    // Health and strength
    estimatePasswordStrength: (candidate: string) => call('estimate_password_strength', { candidate }),
    checkVaultHealth: () => call<HealthFinding[]>('check_vault_health'),
    checkItemHealth: (itemId: string) => call<HealthFinding[]>('check_item_health', { itemId }),

    // Items
    listItems: () => call<ItemSummary[]>('list_items'),
    listCatalogTags: () => call<string[]>('list_catalog_tags'),
    setCatalogTags: (tags: string[]) => call('set_catalog_tags', { tags }),
    getItem: (id: string) => call('get_item', { id }),
    createItem: (draft: unknown) => call<{ id: string }>('create_item', { draft }),
    updateItem: (id: string, draft: unknown) => call<{ id: string }>('update_item', { id, draft }),
    deleteItem: (id: string) => call('delete_item', { id }),
    searchItems: (query: string) => call<ItemSummary[]>('search_items', { query }),
    revealField: (itemId: string, field: string, branch?: string | null) =>
      call('reveal_field', { itemId, field, branch: orNull(branch) }),
    copyField: (itemId: string, field: string, branch?: string | null) =>
      call('copy_field', { itemId, field, branch: orNull(branch) }),
    codeGrid: (itemId: string) => call('code_grid', { itemId }),
    revealCell: (itemId: string, index: number) => call('reveal_cell', { itemId, index }),
    copyCell: (itemId: string, index: number) => call('copy_cell', { itemId, index }),
    copyEnv: (itemId: string, branch?: string | null) => call('copy_env', { itemId, branch: branch ?? null }),
    copyDerived: (itemId: string, format: string) => call('copy_derived', { itemId, format }),
    generateTotp: (itemId: string) => call('generate_totp', { itemId }),
    totpRemaining: (itemId: string) => call<number>('totp_remaining', { itemId }),
    copyTotp: (itemId: string) => call('copy_totp', { itemId }),

    // Tools
    parseOtpauth: (uri: string) => call('parse_otpauth', { uri }),
    generateSecret: (request: unknown) => call('generate_secret', { request }),
    copyGenerated: (value: string) => call('copy_generated', { value }),
    inspectToken: (text: string) => call('inspect_token', { text }),
    inspectFile: (path: string) => call('inspect_file', { path }),
    pickInspectFile: () => call('pick_inspect_file'),
    verifyJwt: (token: string, key: string | null, keyFormat: string | null, secretB64url: boolean | null) =>
      call('verify_jwt', { token, key, keyFormat, secretB64url }),
    encodeJwt: (
      jose: unknown,
      payload: unknown,
      key: string | null,
      keyFormat: string | null,
      secretB64url: boolean | null,
    ) => call('encode_jwt', { jose, payload, key, keyFormat, secretB64url }),
    shredFile: (path: string, passes: number) => call('shred_file', { path, passes }),
    shredStatus: () => call('shred_status'),
    pickShredFile: () => call('pick_shred_file'),
    previewShredTarget: (path: string) => call('preview_shred_target', { path }),
    secureClipboardSet: (text: string, ttlSeconds: number) => call('secure_clipboard_set', { text, ttlSeconds }),
    secureClipboardStatus: (sessionId: string) => call('secure_clipboard_status', { sessionId }),
    secureClipboardClear: (sessionId: string) => call('secure_clipboard_clear', { sessionId }),

    // Updates
    checkUpdate: () => call<UpdateInfo | null>('check_update'),
    downloadAndInstall: () => call('download_and_install'),
    getUpdaterPrefs: () => call('get_updater_prefs'),
    setUpdaterPrefs: (prefs: unknown) => call('set_updater_prefs', { prefs }),
    openChangelog: () => call('open_changelog'),
    readyForUpdates: () => call<null>('ready_for_updates'),
    updateFeed: () => call<{ configured: boolean }>('update_feed'),
    dismissWhatsNew: () => call<null>('dismiss_whats_new'),

    // The proxy's local CA
    proxyCaTrust: () => call<ProxyCaTrust>('proxy_ca_trust'),
    markProxyCaShown: () => call<null>('mark_proxy_ca_shown'),
    tracingScope: () => call<TracingScope>('tracing_scope'),

    // Layout
    getChromePrefs: () => call<ChromePrefs>('get_chrome_prefs'),
    setLayoutPrefs: (layout: LayoutRecord) => call('set_layout_prefs', { layout }),
    resetChromePrefs: () => call<ChromePrefs>('reset_chrome_prefs'),
    setBlockScreenshots: (blocked: boolean) => call('set_block_screenshots', { blocked }),
    setTracingNoticeHidden: (hidden: boolean) => call<null>('set_tracing_notice_hidden', { hidden }),
    setWindowTheme: (dark: boolean) => call<null>('set_window_theme', { dark }),
  };
}

export type CommandApi = ReturnType<typeof createCommandApi>;

/** The names of the façade's command functions (everything but `listen` and `appVersion`). */
export const NON_COMMAND_MEMBERS = ['listen', 'appVersion'] as const;
