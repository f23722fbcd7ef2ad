import { describe, expect, it } from 'vitest';
import { createCommandApi, type CommandApi } from '../../src/api/commands';
import { FakeTransport, settle } from './support';

type Case = [string, (api: CommandApi) => Promise<unknown>, string, Record<string, unknown>];

// Every command function: the name it sends and exactly the keys, with the argument rules applied.
const CASES: Case[] = [
  ['vaultStatus', (a) => a.vaultStatus(), 'vault_status', {}],
  ['platformCaps', (a) => a.platformCaps(), 'platform_caps', {}],
  ['webkitHeap', (a) => a.webkitHeap(), 'webkit_heap', {}],
  ['createVault', (a) => a.createVault('pw', null, 2, 3), 'create_vault', { password: 'pw', duressPassword: null, k: 2, n: 3 }],
  ['generateRecoveryShares', (a) => a.generateRecoveryShares(2, 3, 'pw', null), 'generate_recovery_shares', { k: 2, n: 3, password: 'pw', oldShares: null }],
  ['openVault', (a) => a.openVault('pw'), 'open_vault', { password: 'pw' }],
  ['openBiometric', (a) => a.openBiometric(), 'open_biometric', {}],
  ['setBiometricEnabled', (a) => a.setBiometricEnabled(true, 'pw'), 'set_biometric_enabled', { enabled: true, password: 'pw' }],
  ['lockVault', (a) => a.lockVault(), 'lock_vault', {}],
  ['saveVault', (a) => a.saveVault(), 'save_vault', {}],
  ['changePassword', (a) => a.changePassword('o', 'n'), 'change_password', { oldPassword: 'o', newPassword: 'n' }],
  ['recoverVault', (a) => a.recoverVault(['s1', 's2'], 'n'), 'recover_vault', { shares: ['s1', 's2'], newPassword: 'n' }],
  ['checkShareHint', (a) => a.checkShareHint('s'), 'check_share_hint', { share: 's' }],
  ['getTmutilExclusion', (a) => a.getTmutilExclusion(), 'get_tmutil_exclusion', {}],
  ['setTmutilExclusion', (a) => a.setTmutilExclusion(true), 'set_tmutil_exclusion', { excluded: true }],
  ['exportVault', (a) => a.exportVault(), 'export_vault', {}],
  ['revealVaultInFinder', (a) => a.revealVaultInFinder(), 'reveal_vault_in_finder', {}],
  ['listNamedVaults', (a) => a.listNamedVaults(), 'list_named_vaults', {}],
  ['selectNamedVault', (a) => a.selectNamedVault('work'), 'select_named_vault', { name: 'work' }],
  ['addNamedVault listed by default', (a) => a.addNamedVault('work'), 'add_named_vault', { name: 'work', listed: true }],
  ['addNamedVault unlisted', (a) => a.addNamedVault('work', false), 'add_named_vault', { name: 'work', listed: false }],
  ['renameNamedVault', (a) => a.renameNamedVault('a', 'b'), 'rename_named_vault', { name: 'a', newName: 'b' }],
  ['getSettings', (a) => a.getSettings(), 'get_settings', {}],
  ['setAutoLockTimeout', (a) => a.setAutoLockTimeout(600), 'set_auto_lock_timeout', { secs: 600 }],
  ['setPhosphor', (a) => a.setPhosphor('ivory'), 'set_phosphor', { phosphor: 'ivory' }],
  ['setTypeface', (a) => a.setTypeface('fira'), 'set_typeface', { typeface: 'fira' }],
  ['setTextSize', (a) => a.setTextSize('large'), 'set_text_size', { textSize: 'large' }],
  ['grantLog', (a) => a.grantLog(), 'grant_log', {}],
  ['listGrantRequests', (a) => a.listGrantRequests(), 'list_grant_requests', {}],
  ['approveGrantRequest', (a) => a.approveGrantRequest('r', 60), 'approve_grant_request', { requestId: 'r', ttlSecs: 60 }],
  ['denyGrantRequest', (a) => a.denyGrantRequest('r'), 'deny_grant_request', { requestId: 'r' }],
  ['confirmAlwaysApprove', (a) => a.confirmAlwaysApprove('r', null), 'confirm_always_approve', { requestId: 'r', ttlSecs: null }],
  ['listAlwaysApprove', (a) => a.listAlwaysApprove(), 'list_always_approve', {}],
  ['revokeAlwaysApprove', (a) => a.revokeAlwaysApprove('svc', 'al'), 'revoke_always_approve', { service: 'svc', alias: 'al' }],
  ['exportGrantLog', (a) => a.exportGrantLog({ format: 'csv', includeHandles: true }), 'export_grant_log', { format: 'csv', includeHandles: true }],
  ['syncNativeMenu', (a) => a.syncNativeMenu({ selected_kind: 'login', sidebar_visible: false }), 'sync_native_menu', { state: { selected_kind: 'login', sidebar_visible: false } }],
  ['takePendingMenuAction', (a) => a.takePendingMenuAction(), 'take_pending_menu_action', {}],
  ['openHelpLink', (a) => a.openHelpLink('docs'), 'open_help_link', { kind: 'docs' }],
  ['parseImportPreview defaults', (a) => a.parseImportPreview('csv', null), 'parse_import_preview', { format: 'csv', password: null, withKeyfile: false, reuseFile: false }],
  ['parseImportPreview given', (a) => a.parseImportPreview('keepass', 'pw', true, true), 'parse_import_preview', { format: 'keepass', password: 'pw', withKeyfile: true, reuseFile: true }],
  ['executeImport', (a) => a.executeImport('p1', 'skip'), 'execute_import', { previewId: 'p1', resolution: 'skip' }],
  ['estimatePasswordStrength', (a) => a.estimatePasswordStrength('c'), 'estimate_password_strength', { candidate: 'c' }],
  ['checkVaultHealth', (a) => a.checkVaultHealth(), 'check_vault_health', {}],
  ['checkItemHealth', (a) => a.checkItemHealth('i'), 'check_item_health', { itemId: 'i' }],
  ['listItems', (a) => a.listItems(), 'list_items', {}],
  ['listCatalogTags', (a) => a.listCatalogTags(), 'list_catalog_tags', {}],
  ['setCatalogTags', (a) => a.setCatalogTags(['t']), 'set_catalog_tags', { tags: ['t'] }],
  ['getItem', (a) => a.getItem('i'), 'get_item', { id: 'i' }],
  ['createItem', (a) => a.createItem({ title: 't' }), 'create_item', { draft: { title: 't' } }],
  ['updateItem', (a) => a.updateItem('i', { title: 't' }), 'update_item', { id: 'i', draft: { title: 't' } }],
  ['deleteItem', (a) => a.deleteItem('i'), 'delete_item', { id: 'i' }],
  ['searchItems', (a) => a.searchItems('q'), 'search_items', { query: 'q' }],
  ['revealField without branch', (a) => a.revealField('i', 'password'), 'reveal_field', { itemId: 'i', field: 'password', branch: null }],
  ['revealField with an empty branch', (a) => a.revealField('i', 'password', ''), 'reveal_field', { itemId: 'i', field: 'password', branch: null }],
  ['revealField with a branch', (a) => a.revealField('i', 'password', 'prod'), 'reveal_field', { itemId: 'i', field: 'password', branch: 'prod' }],
  ['copyField with an empty branch', (a) => a.copyField('i', 'password', ''), 'copy_field', { itemId: 'i', field: 'password', branch: null }],
  ['copyField with a branch', (a) => a.copyField('i', 'password', 'dev'), 'copy_field', { itemId: 'i', field: 'password', branch: 'dev' }],
  ['codeGrid', (a) => a.codeGrid('i'), 'code_grid', { itemId: 'i' }],
  ['revealCell', (a) => a.revealCell('i', 3), 'reveal_cell', { itemId: 'i', index: 3 }],
  ['copyCell', (a) => a.copyCell('i', 3), 'copy_cell', { itemId: 'i', index: 3 }],
  ['copyEnv without branch', (a) => a.copyEnv('i'), 'copy_env', { itemId: 'i', branch: null }],
  ['copyEnv keeps an empty branch', (a) => a.copyEnv('i', ''), 'copy_env', { itemId: 'i', branch: '' }],
  ['copyDerived', (a) => a.copyDerived('i', 'db_jdbc'), 'copy_derived', { itemId: 'i', format: 'db_jdbc' }],
  ['generateTotp', (a) => a.generateTotp('i'), 'generate_totp', { itemId: 'i' }],
  ['totpRemaining', (a) => a.totpRemaining('i'), 'totp_remaining', { itemId: 'i' }],
  ['copyTotp', (a) => a.copyTotp('i'), 'copy_totp', { itemId: 'i' }],
  ['parseOtpauth', (a) => a.parseOtpauth('otpauth://x'), 'parse_otpauth', { uri: 'otpauth://x' }],
  ['generateSecret', (a) => a.generateSecret({ length: 20 }), 'generate_secret', { request: { length: 20 } }],
  ['copyGenerated', (a) => a.copyGenerated('v'), 'copy_generated', { value: 'v' }],
  ['inspectToken', (a) => a.inspectToken('t'), 'inspect_token', { text: 't' }],
  ['inspectFile', (a) => a.inspectFile('/p'), 'inspect_file', { path: '/p' }],
  ['pickInspectFile', (a) => a.pickInspectFile(), 'pick_inspect_file', {}],
  ['verifyJwt', (a) => a.verifyJwt('t', 'k', 'pem', false), 'verify_jwt', { token: 't', key: 'k', keyFormat: 'pem', secretB64url: false }],
  ['encodeJwt', (a) => a.encodeJwt({ alg: 'HS256' }, { sub: 1 }, 'k', null, true), 'encode_jwt', { jose: { alg: 'HS256' }, payload: { sub: 1 }, key: 'k', keyFormat: null, secretB64url: true }],
  ['shredFile', (a) => a.shredFile('/p', 3), 'shred_file', { path: '/p', passes: 3 }],
  ['shredStatus', (a) => a.shredStatus(), 'shred_status', {}],
  ['pickShredFile', (a) => a.pickShredFile(), 'pick_shred_file', {}],
  ['previewShredTarget', (a) => a.previewShredTarget('/p'), 'preview_shred_target', { path: '/p' }],
  ['secureClipboardSet', (a) => a.secureClipboardSet('t', 30), 'secure_clipboard_set', { text: 't', ttlSeconds: 30 }],
  ['secureClipboardStatus', (a) => a.secureClipboardStatus('s'), 'secure_clipboard_status', { sessionId: 's' }],
  ['secureClipboardClear', (a) => a.secureClipboardClear('s'), 'secure_clipboard_clear', { sessionId: 's' }],
  ['checkUpdate', (a) => a.checkUpdate(), 'check_update', {}],
  ['downloadAndInstall', (a) => a.downloadAndInstall(), 'download_and_install', {}],
  ['getUpdaterPrefs', (a) => a.getUpdaterPrefs(), 'get_updater_prefs', {}],
  ['setUpdaterPrefs', (a) => a.setUpdaterPrefs({ auto_check_weekly: false }), 'set_updater_prefs', { prefs: { auto_check_weekly: false } }],
  ['openChangelog', (a) => a.openChangelog(), 'open_changelog', {}],
  ['readyForUpdates', (a) => a.readyForUpdates(), 'ready_for_updates', {}],
  ['updateFeed', (a) => a.updateFeed(), 'update_feed', {}],
  ['dismissWhatsNew', (a) => a.dismissWhatsNew(), 'dismiss_whats_new', {}],
  ['proxyCaTrust', (a) => a.proxyCaTrust(), 'proxy_ca_trust', {}],
  ['markProxyCaShown', (a) => a.markProxyCaShown(), 'mark_proxy_ca_shown', {}],
  ['tracingScope', (a) => a.tracingScope(), 'tracing_scope', {}],
  ['getChromePrefs', (a) => a.getChromePrefs(), 'get_chrome_prefs', {}],
  ['setLayoutPrefs', (a) => a.setLayoutPrefs({ index_width: null, matrix_width: 280, index_collapsed: false, index_pinned: false, types_height: null, tags_height: null, utils_height: null, expanded_groups: [] }), 'set_layout_prefs', { layout: { index_width: null, matrix_width: 280, index_collapsed: false, index_pinned: false, types_height: null, tags_height: null, utils_height: null, expanded_groups: [] } }],
  ['resetChromePrefs', (a) => a.resetChromePrefs(), 'reset_chrome_prefs', {}],
  ['setBlockScreenshots', (a) => a.setBlockScreenshots(false), 'set_block_screenshots', { blocked: false }],
  ['setTracingNoticeHidden', (a) => a.setTracingNoticeHidden(true), 'set_tracing_notice_hidden', { hidden: true }],
  ['setWindowTheme', (a) => a.setWindowTheme(true), 'set_window_theme', { dark: true }],
];

describe('command façade', () => {
  it.each(CASES)('%s sends %s with exactly its keys', async (_, run, cmd, args) => {
    const t = new FakeTransport();
    await run(createCommandApi(t));
    expect(t.calls).toEqual([{ cmd, args }]);
  });

  it('has one function for each of the 92 commands the page sends', () => {
    const api = createCommandApi(new FakeTransport());
    const functions = Object.keys(api).filter((k) => k !== 'listen' && k !== 'appVersion');
    expect(functions).toHaveLength(92);
    const covered = new Set(CASES.map(([, , cmd]) => cmd));
    expect(covered.size).toBe(92);
    expect(covered.has('debug_frontend_reject')).toBe(false);
  });

  it('passes a result through unchanged', async () => {
    const value = { vault_exists: true, unlocked: false, biometric_enabled: false };
    const t = new FakeTransport().reply('vault_status', value);
    await expect(createCommandApi(t).vaultStatus()).resolves.toBe(value);
  });

  it('reports a rejection once with the command as site, then raises the code', async () => {
    const t = new FakeTransport().reject('get_item', 'invalid args `id` for command `get_item`: secret-ish');
    await expect(createCommandApi(t).getItem('abc')).rejects.toBe('storage');
    await settle();
    expect(t.reports()).toEqual([
      { site: 'get_item', kind: 'folded:invalid args `id` for command `get_item`: secret-ish' },
    ]);
    // The report names the command and the rejection only, never the call's argument.
    expect(JSON.stringify(t.reports())).not.toContain('abc');
  });

  it('raises a known code as itself, reported bare', async () => {
    const t = new FakeTransport().reject('open_vault', 'unlock_failed');
    await expect(createCommandApi(t).openVault('hunter2')).rejects.toBe('unlock_failed');
    await settle();
    expect(t.reports()).toEqual([{ site: 'open_vault', kind: 'unlock_failed' }]);
    expect(JSON.stringify(t.calls.filter((c) => c.cmd === 'debug_frontend_reject'))).not.toContain('hunter2');
  });

  it('raises a code with its reason as both, reported together', async () => {
    const t = new FakeTransport().reject('open_vault', { code: 'storage', reason: 'vault_in_use' });
    await expect(createCommandApi(t).openVault('hunter2')).rejects.toEqual({ code: 'storage', reason: 'vault_in_use' });
    await settle();
    expect(t.reports()).toEqual([{ site: 'open_vault', kind: 'storage:vault_in_use' }]);
  });

  it('ignores a failing report and never reports the report', async () => {
    const t = new FakeTransport().reject('list_items', 'locked').reject('debug_frontend_reject', 'storage');
    await expect(createCommandApi(t).listItems()).rejects.toBe('locked');
    await settle();
    expect(t.calls.map((c) => c.cmd)).toEqual(['list_items', 'debug_frontend_reject']);
  });

  it('reports a failed subscription as listen:<event>', async () => {
    const t = new FakeTransport();
    t.listenFailures.add('zorv://locked');
    await expect(createCommandApi(t).listen('zorv://locked', () => {})).rejects.toBe('storage');
    await settle();
    expect(t.reports()).toEqual([{ site: 'listen:zorv://locked', kind: 'folded:Error:Error:cannot listen to zorv://locked' }]);
  });

  it('asks the shell for the version without a report, and normalises its failure', async () => {
    const t = new FakeTransport();
    await expect(createCommandApi(t).appVersion()).resolves.toBe('1.0.1');
    t.appVersion = async () => {
      throw new Error('gone');
    };
    await expect(createCommandApi(t).appVersion()).rejects.toBe('storage');
    await settle();
    expect(t.calls).toEqual([]);
  });
});
