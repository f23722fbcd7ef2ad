// The settings surface, the application dialogs and the vault inventory in Debian's Chromium against
// zorv-headless. Update offers and release notes are scripted: their commands are answered in the
// browser, as a build with a release feed answers them; events reach the page through the emit route.
// A build without a feed is the shell as it starts. Every pane and dialog is photographed under
// <build>/screens/.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cardWords } from './cards.mjs';
import { BUILD_DIR, PASSWORD, launchBrowser, openPage, startShell, storeOf, until, waitPhase } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `settings-${name}.png`) });
const button = (page, name) => page.getByRole('button', { name, exact: true });
const inDialog = (page, name) => page.getByRole('dialog').getByRole('button', { name, exact: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const NEW_PASSWORD = 'lantern orchard velvet compass';

/** A command sent with curl, as another client of the test shell would. */
function curl(shell, cmd, args = {}) {
  const out = execFileSync('curl', [
    '-s',
    '-w',
    '\n%{http_code}',
    '-H',
    `X-Zorv-Token: ${shell.token}`,
    '-H',
    'Content-Type: application/json',
    '--data-binary',
    JSON.stringify({ cmd, args }),
    `${shell.origin}/__zorv/invoke`,
  ]).toString();
  const cut = out.lastIndexOf('\n');
  return { status: Number(out.slice(cut + 1)), value: JSON.parse(out.slice(0, cut) || 'null') };
}

/** Every command the page sends, with its arguments. */
function recordCommands(page) {
  const sent = [];
  page.on('request', (r) => {
    if (!r.url().includes('/__zorv/invoke')) return;
    const body = JSON.parse(r.postData() ?? '{}');
    if (body.cmd !== 'debug_frontend_reject') sent.push(body);
  });
  return sent;
}

/** Answers the named commands in the browser; each answer is a value or a function of the arguments. */
async function answerInBrowser(page, answers) {
  await page.route('**/__zorv/invoke', async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (!(body.cmd in answers)) return route.continue();
    const answer = answers[body.cmd];
    const value = typeof answer === 'function' ? await answer(body.args) : answer;
    if (value && typeof value === 'object' && 'reject' in value) {
      return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(value.reject) });
    }
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value ?? null) });
  });
}

const UPDATER_PREFS = { auto_check_weekly: true, last_checked_unix: 1_765_700_000, last_seen_version: '1.0.0' };

/** Opens a pane of a tab, with no notice of an earlier step left above it. */
async function openSettings(page, tab, rail) {
  if ((await storeOf(page)).notice) await page.getByRole('button', { name: 'Dismiss' }).click();
  if ((await storeOf(page)).surface !== 'settings') await button(page, 'Settings').click();
  await page.getByRole('tab', { name: tab }).click();
  await page.getByRole('navigation', { name: tab }).getByRole('button', { name: new RegExp(`^\\d\\d ${rail}$`) }).click();
}

const bodyClasses = (page) => page.evaluate(() => [...document.body.classList]);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('the settings panes', () => {
  let shell;
  let page;
  let sent;
  let shares;

  before(async () => {
    shell = await startShell();
    ({ shares } = await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 }));
    ({ page } = await openPage(browser));
    sent = recordCommands(page);
    await answerInBrowser(page, {
      update_feed: { configured: true },
      get_updater_prefs: UPDATER_PREFS,
      set_updater_prefs: null,
      open_changelog: null,
    });
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('keeps a chosen theme through a lock and an unlock, and sizes the text', async () => {
    await button(page, 'Settings').click();
    await page.waitForSelector('.settings__pane[data-pane="theme"]');
    assert.deepEqual(await page.$$eval('[role="tab"]', (els) => els.map((e) => [e.textContent.trim(), e.getAttribute('aria-selected')])), [
      ['General', 'true'],
      ['Security', 'false'],
      ['Data', 'false'],
    ]);
    assert.deepEqual(
      await page.$$eval('nav[aria-label="General"] button', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim())),
      ['01 Themes & Typography', '02 Tags', '03 Updates', '04 Reset', '05 Origin'],
    );
    // The window's own menus and pop-ups are told the theme's look: dark for the default theme.
    const windowTheme = () => sent.filter((c) => c.cmd === 'set_window_theme').at(-1)?.args;
    assert.deepEqual(windowTheme(), { dark: true });
    await page.selectOption('#phosphor', 'ivory');
    // At once, before the program has answered.
    assert.ok((await bodyClasses(page)).includes('hud-ivory'));
    await until(() => windowTheme()?.dark === false, 'the light window theme sent');
    assert.deepEqual(windowTheme(), { dark: false });
    await page.waitForFunction(() => !window.__zorvTest.store().saving);
    await snap(page, 'general-1-theme');

    await shell.control('lock', { reason: 'manual' });
    await waitPhase(page, 'locked');
    await page.fill('#unlock-password', PASSWORD);
    await page.press('#unlock-password', 'Enter');
    await waitPhase(page, 'unlocked');
    await page.waitForFunction(() => document.body.classList.contains('hud-ivory'));
    const settings = curl(shell, 'get_settings');
    assert.equal(settings.status, 200);
    assert.equal(settings.value.phosphor, 'ivory');

    await openSettings(page, 'General', 'Themes & Typography');
    await page.selectOption('#text-size', 'extra_large');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontSize), '16px');
    await page.waitForFunction(() => !window.__zorvTest.store().saving);
    assert.equal(curl(shell, 'get_settings').value.text_size, 'extra_large');
    await page.selectOption('#text-size', 'medium');
    await page.selectOption('#phosphor', 'mint');
    await page.waitForFunction(() => !window.__zorvTest.store().saving);
  });

  it('shows the releases, the weekly switch and the layout reset', async () => {
    await openSettings(page, 'General', 'Updates');
    await page.waitForFunction(() => document.querySelector('.releases__version')?.textContent === 'v1.0.1');
    const toggle = page.getByRole('button', { name: 'Automatically check for updates weekly' });
    assert.equal(await toggle.textContent(), 'ON');
    assert.match(await page.textContent('.releases__checked'), /^Last checked \w/);
    await snap(page, 'general-3-updates');
    const setsBefore = sent.filter((c) => c.cmd === 'set_updater_prefs').length;
    await toggle.click();
    await page.waitForFunction(() => !!document.querySelector('[aria-label="Automatically check for updates weekly"][aria-pressed="false"]'));
    // The request event reaches the test over the browser's own channel, after the button may show
    // its new state: wait for it rather than read the list at once.
    await until(() => sent.filter((c) => c.cmd === 'set_updater_prefs').length > setsBefore, 'set_updater_prefs sent');
    const set = sent.filter((c) => c.cmd === 'set_updater_prefs').at(-1);
    assert.deepEqual(set.args.prefs, { ...UPDATER_PREFS, auto_check_weekly: false });
    await button(page, 'Release notes').click();
    await until(() => sent.some((c) => c.cmd === 'open_changelog'), 'open_changelog sent');

    await openSettings(page, 'General', 'Reset');
    await snap(page, 'general-4-reset');
    await button(page, 'Reset workspace settings').click();
    await page.waitForFunction(() => window.__zorvTest.store().notice?.text === 'Window size and layout restored. Vault items were not changed.');

    await openSettings(page, 'General', 'Origin');
    await page.waitForSelector('.origin .product-mark');
    await snap(page, 'general-5-origin');
  });

  it('renames a tag on each item that carries it, then removes it', async () => {
    const text = (name, value) => ({ kind: 'text', name, value });
    const drafts = [
      { kind: 'login', title: 'Mail', tags: ['Work', 'mail'], fields: [text('username', 'ann'), { kind: 'secret', name: 'password', value: 'p-1' }] },
      { kind: 'note', title: 'Plan', tags: ['Work'], fields: [text('body', 'Q1')] },
      { kind: 'database', title: 'Db', tags: ['home', 'Work'], fields: [text('host', 'db.local'), text('port', '5432'), { kind: 'secret', name: 'password', value: 'p-2' }] },
    ];
    const ids = [];
    for (const draft of drafts) ids.push((await shell.invoke('create_item', { draft })).id);
    await page.waitForFunction(() => window.__zorvTest.store().items.length === 3);
    await openSettings(page, 'General', 'Tags');
    const row = page.locator('.catalog__row', { hasText: 'Work' });
    await row.getByRole('button', { name: 'Rename' }).click();
    await page.getByLabel('Rename tag').fill(' job ');
    await snap(page, 'general-2-tags-rename');
    await page.getByLabel('Rename tag').press('Enter');
    await page.waitForFunction(() => window.__zorvTest.store().notice?.text === 'Renamed Work → job.');
    const tagsOf = async () => Promise.all(ids.map(async (id) => (await shell.invoke('get_item', { id })).meta.tags));
    assert.deepEqual(await tagsOf(), [['job', 'mail'], ['job'], ['home', 'job']]);
    // The secrets stayed where they were.
    assert.equal((await shell.invoke('reveal_field', { itemId: ids[0], field: 'password', branch: null })).value, 'p-1');

    await page.locator('.catalog__row', { hasText: 'job' }).getByRole('button', { name: 'Remove' }).click();
    await page.waitForFunction(() => window.__zorvTest.store().notice?.text === 'Removed job from 3 items.');
    assert.deepEqual(await tagsOf(), [['mail'], [], ['home']]);
  });

  it('adds catalogue tags, never a second spelling of one an item carries', async () => {
    await shell.invoke('create_item', { draft: { kind: 'note', title: 'Carrier', tags: ['work'], fields: [] } });
    await openSettings(page, 'General', 'Tags');
    await page.waitForFunction(() => [...document.querySelectorAll('.catalog__tag')].some((e) => e.textContent === 'work'));
    const catalogued = await page.$$eval('.catalog__tag', (els) => els.map((e) => e.textContent));
    const before = sent.filter((c) => c.cmd === 'set_catalog_tags').length;
    await page.fill('#catalog-new', 'WORK');
    await button(page, 'Add').click();
    await page.waitForFunction(() => document.querySelector('#catalog-new').value === '');
    assert.equal(sent.filter((c) => c.cmd === 'set_catalog_tags').length, before);
    assert.deepEqual(await shell.invoke('list_catalog_tags'), []);

    // Eleven more tags after home, mail and work: the last lands on page 2 and the list turns there.
    for (let i = 0; i < 11; i++) {
      await page.fill('#catalog-new', `t${String(i).padStart(2, '0')}`);
      await button(page, 'Add').click();
      await page.waitForFunction(() => document.querySelector('#catalog-new').value === '');
    }
    await page.waitForFunction(() => document.querySelector('.settings .pager__page')?.textContent === '2/2');
    assert.deepEqual(await page.$$eval('.catalog__tag', (els) => els.map((e) => e.textContent)), ['t08', 't09', 't10', 'work']);
    assert.deepEqual(catalogued, ['home', 'mail', 'work']);
    assert.equal((await shell.invoke('list_catalog_tags')).length, 11);
    await page.locator('.settings').getByRole('button', { name: 'Previous page' }).click();
    await snap(page, 'general-2-tags');
  });

  it('changes the master password: only the new one opens the file afterwards', async () => {
    await openSettings(page, 'Security', 'Access');
    assert.equal(await page.textContent('.settings__pane .muted'), 'Biometric unlock is not available on this system.');
    await snap(page, 'security-1-access');
    await button(page, 'Change master password').click();
    await page.waitForSelector('[role="dialog"]');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'change-current');
    const go = button(page, 'Change password');
    assert.ok(await go.isDisabled());
    // A wrong current password: the dialog says so, no notice stays behind it, both fields are cleared.
    await page.fill('#change-current', 'not the password');
    await page.fill('#change-new', NEW_PASSWORD);
    await go.click();
    await page.waitForSelector('.modal-failure');
    assert.equal(await page.textContent('.modal-failure'), 'Unable to unlock.');
    assert.equal(await page.inputValue('#change-current'), '');
    assert.equal(await page.inputValue('#change-new'), '');
    assert.equal((await storeOf(page)).notice, null);

    await page.fill('#change-current', PASSWORD);
    await page.fill('#change-new', NEW_PASSWORD);
    await page.waitForSelector('.strength:not([data-lit="0"])');
    await snap(page, 'dialog-change-password');
    await go.click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.equal((await storeOf(page)).notice?.text, 'Password changed.');
    assert.equal(curl(shell, 'open_vault', { password: PASSWORD }).value, 'unlock_failed');
    const opened = curl(shell, 'open_vault', { password: NEW_PASSWORD });
    assert.equal(opened.status, 200);
    assert.ok(opened.value.item_count >= 1);
  });

  it('shows the idle and machine panes; a refused screenshot switch returns', async () => {
    await openSettings(page, 'Security', 'Idle');
    await page.selectOption('#auto-lock', '900');
    await page.waitForFunction(() => window.__zorvTest.store().autoLockSecs === 900);
    assert.equal(curl(shell, 'get_settings').value.auto_lock_timeout_secs, 900);
    const fair = page.getByRole('button', { name: 'Show fair passwords' });
    assert.equal(await fair.textContent(), 'Hidden');
    await fair.click();
    assert.equal(await fair.textContent(), 'Shown');
    assert.equal((await storeOf(page)).showFair, true);
    await snap(page, 'security-2-idle');

    await openSettings(page, 'Security', 'Machine');
    // This system has no backup tool to exclude the file from: the pane starts with the screen section.
    assert.equal(await page.locator('#tmutil-toggle').count(), 0);
    assert.equal(await page.textContent('.settings__pane .hud-kicker'), 'Screen');
    const toggle = page.locator('#screenshot-toggle');
    await page.waitForFunction(() => document.querySelector('#screenshot-toggle')?.getAttribute('aria-pressed') === 'true');
    assert.match(await page.textContent('.settings__pane'), /Linux cannot keep a window out of screenshots/);
    await snap(page, 'security-3-machine');
    // The switch shows the press before its write is answered: the stored choice is read once the
    // page has the answer, and the next press is not swallowed as a press during the write.
    const written = page.waitForResponse(
      (r) => r.url().includes('/__zorv/invoke') && JSON.parse(r.request().postData() ?? '{}').cmd === 'set_block_screenshots',
    );
    await toggle.click();
    await page.waitForFunction(() => document.querySelector('#screenshot-toggle')?.getAttribute('aria-pressed') === 'false');
    assert.equal((await written).status(), 200);
    await (await written).finished();
    assert.equal((await shell.invoke('get_chrome_prefs')).block_screenshots, false);
    await page.route('**/__zorv/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'set_block_screenshots') return route.fallback();
      await sleep(300);
      return route.fulfill({ status: 400, contentType: 'application/json', body: '"storage"' });
    });
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await page.waitForFunction(() => document.querySelector('#screenshot-toggle')?.getAttribute('aria-pressed') === 'false');
    assert.equal((await storeOf(page)).notice?.text, 'Could not write the vault. Nothing was changed on disk.');
  });

  it('replaces the recovery cards: old cards stop working, three new ones recover a copy', async () => {
    await openSettings(page, 'Security', 'Recovery');
    assert.equal(await page.inputValue('#recovery-k'), '3');
    assert.equal(await page.inputValue('#recovery-n'), '5');
    await page.selectOption('#recovery-n', '2');
    assert.equal(await page.inputValue('#recovery-k'), '2');
    await page.selectOption('#recovery-n', '4');
    await page.selectOption('#recovery-k', '3');
    const proceed = button(page, 'Continue');
    assert.ok(await proceed.isDisabled());
    await page.fill('#recovery-reissue-password', NEW_PASSWORD);
    await button(page, 'Add a previous card').click();
    await page.waitForSelector('#recovery-share-0');
    await snap(page, 'security-4-recovery');
    await proceed.click();
    await page.waitForSelector('.pane[data-step="warn"]');
    await snap(page, 'security-4-recovery-warn');
    await button(page, 'Issue new cards').click();
    await page.waitForSelector('.card-block');
    await snap(page, 'security-4-recovery-card');
    const cards = [];
    for (let i = 1; i <= 4; i++) {
      const card = await page.evaluate(() => ({
        words: [...document.querySelectorAll('.card-words .card-word')].map((e) => e.textContent),
        checksum_word: document.querySelector('.card-checksum .card-word')?.textContent,
      }));
      cards.push(card);
      await page.getByLabel('I have written this down').check();
      await button(page, i === 4 ? 'Confirm' : 'Next').click();
    }
    await page.waitForSelector('.pane[data-step="done"]');
    assert.equal(await page.textContent('.pane[data-step="done"] .muted'), 'New cards are ready. Previous cards no longer open this vault.');
    await snap(page, 'security-4-recovery-done');
    const issued = sent.filter((c) => c.cmd === 'generate_recovery_shares').at(-1);
    assert.deepEqual({ ...issued.args, password: '…' }, { k: 3, n: 4, password: '…', oldShares: [] });

    // A copy of the file, recovered in a second shell: the old cards fail, three new ones succeed.
    const copy = await startShell();
    try {
      mkdirSync(join(copy.vault, '..'), { recursive: true });
      copyFileSync(shell.vault, copy.vault);
      const old = shares.slice(0, 2).map((s) => cardWords(s).join(' '));
      assert.equal(curl(copy, 'recover_vault', { shares: old, newPassword: PASSWORD }).value, 'unlock_failed');
      const fresh = cards.slice(1).map((c) => cardWords(c).join(' '));
      const recovered = curl(copy, 'recover_vault', { shares: fresh, newPassword: PASSWORD });
      assert.equal(recovered.status, 200, JSON.stringify(recovered.value));
      assert.deepEqual((await copy.invoke('list_items')).map((i) => i.title).sort(), ['Carrier', 'Db', 'Mail', 'Plan']);
    } finally {
      await copy.stop();
    }
  });

  it('purges only on the exact phrase, and locks', async () => {
    await openSettings(page, 'Security', 'Panic');
    await snap(page, 'security-5-panic');
    await button(page, 'Execute emergency purge').click();
    await page.waitForSelector('[role="dialog"][aria-label="Emergency purge"]');
    const execute = button(page, 'Execute');
    await page.fill('#purge-phrase', 'fpyrn-nckfw');
    assert.ok(await execute.isDisabled());
    await page.fill('#purge-phrase', 'FPYRN NCKFW');
    assert.ok(await execute.isDisabled());
    await page.fill('#purge-phrase', 'FPYRN-NCKFW');
    assert.ok(await execute.isEnabled());
    await snap(page, 'dialog-purge');
    await execute.click();
    await waitPhase(page, 'locked');
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    await until(async () => !(await shell.invoke('vault_status')).unlocked, 'the program locked');
  });
});

describe('the update, release-notes and help dialogs', () => {
  let shell;
  let page;
  let sent;
  let finishDownload;

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
    ({ page } = await openPage(browser));
    sent = recordCommands(page);
    let checks = 0;
    await answerInBrowser(page, {
      update_feed: { configured: true },
      get_updater_prefs: UPDATER_PREFS,
      check_update: () =>
        ++checks === 1
          ? { version: '1.0.2', notes: 'Faster unlock.\n\nA clearer lock screen.', pub_date: '2026-12-01' }
          : { reject: 'update_signature_invalid' },
      download_and_install: () => new Promise((r) => (finishDownload = () => r(null))),
      dismiss_whats_new: null,
    });
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('downloads with pushed progress, holds Escape, then shows the waiting release notes', async () => {
    await openSettings(page, 'General', 'Updates');
    await button(page, 'Check for Updates').click();
    await page.waitForSelector('[role="dialog"][aria-label="Update available"]');
    assert.deepEqual(await page.$$eval('.update__note', (els) => els.map((e) => e.textContent)), ['Faster unlock.', 'A clearer lock screen.']);
    await snap(page, 'dialog-update');
    await inDialog(page, 'Install & Restart').click();
    await page.waitForSelector('progress.update__progress');
    assert.equal(await page.$eval('progress.update__progress', (p) => p.matches(':indeterminate')), true);
    assert.ok(await inDialog(page, 'Later').isDisabled());
    await shell.emit('zorv://update-progress', { chunk_length: 100, content_length: null });
    await page.waitForFunction(() => window.__zorvTest.store().updateProgress?.received === 100);
    assert.equal(await page.$eval('progress.update__progress', (p) => p.matches(':indeterminate')), true);
    await shell.emit('zorv://update-progress', { chunk_length: 400, content_length: 1000 });
    await page.waitForFunction(() => document.querySelector('progress.update__progress')?.getAttribute('max') === '1000');
    assert.deepEqual(await page.$eval('progress.update__progress', (p) => [p.value, p.max, p.matches(':indeterminate')]), [500, 1000, false]);
    await snap(page, 'dialog-update-progress');

    await page.keyboard.press('Escape');
    await sleep(200);
    assert.equal(await page.locator('[role="dialog"][aria-label="Update available"]').count(), 1);
    const releases = [{ version: '1.0.1', date: '2026-09-16', sections: [{ title: 'Added', items: ['One', 'Two'] }] }];
    await shell.emit('zorv://whats-new', { releases });
    await page.waitForFunction(() => window.__zorvTest.store().whatsNew?.length === 1);
    assert.equal((await storeOf(page)).modal, 'update_available');

    finishDownload();
    await page.getByText('If Zorv did not restart, start it again.').waitFor();
    assert.equal(await inDialog(page, 'Install & Restart').count(), 0);
    await inDialog(page, 'Close').click();
    await page.waitForSelector('[role="dialog"][aria-labelledby="whats-new-title"]');
    assert.deepEqual(await page.$$eval('.release__items li', (els) => els.map((e) => e.textContent)), ['One', 'Two']);
    await snap(page, 'dialog-whats-new');
    await inDialog(page, 'Continue').click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.ok(sent.some((c) => c.cmd === 'dismiss_whats_new'));
  });

  it('raises the signature alarm, and shows the shortcuts and the licences', async () => {
    await button(page, 'Check for Updates').click();
    await page.waitForSelector('[role="dialog"][aria-label="Update signature invalid"]');
    await snap(page, 'dialog-signature-invalid');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });

    await shell.emit('zorv://menu-action', { id: 'help_shortcuts' });
    await page.waitForSelector('[role="dialog"][aria-label="Keyboard shortcuts"]');
    const keys = await page.$$eval('.help-list__row', (els) => els.map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent]));
    assert.equal(keys.length, 12);
    assert.deepEqual(keys[10], ['Reveal Vault in Files', 'Ctrl+Alt+R']);
    assert.deepEqual(keys[5], ['Delete Item', '']);
    await snap(page, 'dialog-shortcuts');
    await inDialog(page, 'Close').click();

    await shell.emit('zorv://menu-action', { id: 'help_licenses' });
    await page.waitForSelector('[role="dialog"][aria-label="Open source licenses"]');
    assert.equal(await page.locator('.help-list__row').count(), 9);
    assert.deepEqual(await page.textContent('.help-list__row:first-child'), 'WebKitGTK and GTKLGPL-2.1-or-later AND BSD-2-Clause');
    await snap(page, 'dialog-licenses');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  });

  it('creates a named vault under its lower-case name and switches to it; a blank keeps it shut', async () => {
    await shell.emit('zorv://menu-action', { id: 'create_new_vault' });
    await page.waitForSelector('[role="dialog"][aria-label="New vault"]');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'vault-name');
    const create = inDialog(page, 'Create vault');
    await page.fill('#vault-name', 'my vault');
    assert.ok(await create.isDisabled());
    await page.fill('#vault-name', 'Work-Space');
    assert.ok(await create.isEnabled());
    await snap(page, 'dialog-new-vault');
    await create.click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.deepEqual(sent.filter((c) => c.cmd === 'add_named_vault').map((c) => c.args), [{ name: 'work-space', listed: true }]);
    const vaults = await shell.invoke('list_named_vaults');
    assert.equal(vaults.find((v) => v.is_active)?.name, 'work-space');
  });
});

describe('a build without a release feed', () => {
  let shell;
  let page;
  let sent;

  before(async () => {
    shell = await startShell();
    ({ page } = await openPage(browser));
    sent = recordCommands(page);
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('starts without an error, says there is no feed when asked, and shows no check in the pane', async () => {
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'onboarding');
    // The start-up checks run once the page has loaded and listens: the what's-new step records the
    // running version first, and a weekly request would follow it at once.
    await page.waitForFunction(() => window.__zorvTest.store().phase === 'onboarding');
    await until(() => sent.some((c) => c.cmd === 'ready_for_updates'), 'ready_for_updates sent');
    await shell.control('page-loaded');
    await until(async () => (await shell.invoke('get_updater_prefs')).last_seen_version !== null, 'the running version recorded');
    await sleep(700);
    assert.equal((await storeOf(page)).notice, null);
    assert.equal(await page.locator('.floating-notice').count(), 0);
    assert.ok(!sent.some((c) => c.cmd === 'check_update'));
    await snap(page, 'first-start-without-feed');

    // "Check for Updates…" from the menu: a plain statement, never a failure, and no check sent.
    await shell.control('menu', { id: 'check_for_updates' });
    await page.waitForSelector('.floating-notice[data-tone="success"]');
    assert.equal(
      await page.textContent('.floating-notice span'),
      'This build of ZORV has no update feed. It is updated the way it was installed.',
    );
    assert.ok(!sent.some((c) => c.cmd === 'check_update'));
    await page.getByRole('button', { name: 'Dismiss' }).click();

    // A vault made beside the page (which opens it) and the page loaded again into its session.
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
    await page.reload();
    await waitPhase(page, 'unlocked');
    // The pane opens before the program has said there is no feed (its answer held back a while):
    // nothing of the check is drawn meanwhile, not even for a frame.
    let feedAsked = 0;
    await page.route('**/__zorv/invoke', async (route) => {
      if (JSON.parse(route.request().postData() ?? '{}').cmd !== 'update_feed') return route.fallback();
      feedAsked += 1;
      await sleep(400);
      return route.fallback();
    });
    await page.evaluate(() => {
      window.__checkDrawn = [];
      new MutationObserver(() => {
        for (const b of document.querySelectorAll('.pane button')) {
          const name = b.getAttribute('aria-label') ?? b.textContent.trim();
          if (/^(Check for Updates|Automatically check for updates weekly)$/.test(name)) window.__checkDrawn.push(name);
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await openSettings(page, 'General', 'Updates');
    await page.waitForSelector('.releases__no-feed');
    assert.equal(feedAsked, 1);
    assert.deepEqual(await page.evaluate(() => window.__checkDrawn), []);
    await page.unroute('**/__zorv/invoke');
    assert.equal(await button(page, 'Check for Updates').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Automatically check for updates weekly' }).count(), 0);
    await snap(page, 'general-3-updates-without-feed');
  });
});

describe("the Machine pane: the proxy CA's trust instructions and the kernel's tracing restriction", () => {
  let shell;
  let page;
  let trust;

  const peek = async (path) =>
    (await fetch(`${shell.origin}/__zorv/test/${path}`, { headers: { 'X-Zorv-Token': shell.token } })).json();

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
    // The authority as the proxy leaves it on disk (this shell runs no proxy): a certificate in its folder.
    mkdirSync(shell.caDir, { mode: 0o700 });
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(shell.caDir, 'mitm-ca-key.pem'), '-out', join(shell.caDir, 'mitm-ca.pem'),
      '-subj', '/CN=Zorv Agent CA', '-days', '2'], { stdio: 'ignore' });
    trust = await shell.invoke('proxy_ca_trust');
    ({ page } = await openPage(browser));
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('shows the four commands in the Machine pane, each copied as it reads', async () => {
    const fingerprint = execFileSync('openssl', ['x509', '-in', join(shell.caDir, 'mitm-ca.pem'), '-noout',
      '-fingerprint', '-sha256']).toString().trim().split('=')[1];
    assert.equal(trust.fingerprint, fingerprint);
    assert.equal(trust.shown, false);
    await openSettings(page, 'Security', 'Machine');
    await page.waitForSelector('.settings__pane [data-fingerprint]');
    assert.equal(await page.textContent('.settings__pane [data-fingerprint]'), fingerprint);
    assert.equal(await page.textContent('.settings__pane [data-cert-path]'), join(shell.caDir, 'mitm-ca.pem'));
    const shown = await page.$$eval('.settings__pane .trust [data-step]', (els) =>
      els.map((e) => [e.getAttribute('data-step'), e.querySelector('pre').textContent]));
    assert.deepEqual(shown, Object.entries(trust.commands));
    await snap(page, 'security-3-machine-ca');
    for (const [title, id] of [['One curl command', 'curl'], ['Every program on this machine', 'system']]) {
      await page.getByRole('button', { name: `Copy: ${title}` }).click();
      await page.waitForFunction((t) => document.querySelector(`button[aria-label="Copy: ${t}"]`)?.textContent.trim() === 'COPIED', title);
      assert.equal((await peek('clipboard')).text, trust.commands[id]);
    }
    // Reading the pane records nothing.
    assert.equal((await shell.invoke('proxy_ca_trust')).shown, false);
  });

  it("says this kernel's setting in the Machine pane, with the commands that restrict it copied as they read", async () => {
    // What this machine's kernel says, read here as the program reads it.
    const file = '/proc/sys/kernel/yama/ptrace_scope';
    const yama = existsSync(file);
    const scope = yama ? Number(readFileSync(file, 'utf8').trim()) : null;
    const level = !yama ? 'unrestricted' : ['unrestricted', 'ancestors', 'admin_only', 'none'][scope] ?? 'unknown';
    const tracing = await shell.invoke('tracing_scope');
    assert.deepEqual([tracing.yama, tracing.scope, tracing.level], [yama, scope, level]);
    assert.equal(tracing.commands.now, 'sudo sysctl kernel.yama.ptrace_scope=1');
    assert.match(tracing.commands.keep, /kernel\.yama\.ptrace_scope = 1.*\/etc\/sysctl\.d\//);

    await openSettings(page, 'Security', 'Machine');
    await page.waitForSelector(`.settings__pane [data-tracing="${level}"]`);
    assert.equal(await page.locator('.settings__pane [data-no-yama]').count(), yama ? 0 : 1);
    const shown = await page.$$eval('.settings__pane [data-step="now"], .settings__pane [data-step="keep"]', (els) =>
      els.map((e) => [e.getAttribute('data-step'), e.querySelector('pre').textContent]));
    if (level === 'unrestricted' || level === 'unknown') {
      assert.deepEqual(shown, Object.entries(tracing.commands));
      await page.locator('.settings__pane [data-step="keep"]').scrollIntoViewIfNeeded();
      await snap(page, 'security-3-machine-tracing');
      for (const [title, id] of [['Restrict tracing now', 'now'], ['Keep it after a restart', 'keep']]) {
        await page.getByRole('button', { name: `Copy: ${title}` }).click();
        await page.waitForFunction((t) => document.querySelector(`button[aria-label="Copy: ${t}"]`)?.textContent.trim() === 'COPIED', title);
        assert.equal((await peek('clipboard')).text, tracing.commands[id]);
      }
      // The lock screen's line is on until turned off, here or by its own "Don't show again".
      await page.waitForFunction(() => document.querySelector('#tracing-notice-toggle')?.getAttribute('aria-pressed') === 'true');
      await page.locator('#tracing-notice-toggle').click();
      await until(async () => (await shell.invoke('get_chrome_prefs')).tracing_notice_hidden === true, 'the stored choice');
      await page.locator('#tracing-notice-toggle').click();
      await until(async () => (await shell.invoke('get_chrome_prefs')).tracing_notice_hidden !== true, 'the line shown again');
    } else {
      // Already restricted: nothing to run.
      assert.deepEqual(shown, []);
      assert.equal(await page.locator('#tracing-notice-toggle').count(), 0);
    }
  });

  it("warns in the Machine pane when WebKit keeps its own allocator or Zorv could not start itself again", async () => {
    // The headless shell hosts no WebKit: nothing applies, and the pane says nothing of it.
    assert.deepEqual(await shell.invoke('webkit_heap'), { hosted: false, own_allocator: false, restart_error: null, override: null });
    const machine = async () => {
      await openSettings(page, 'Security', 'Idle');
      await openSettings(page, 'Security', 'Machine');
      await page.waitForSelector('.settings__pane [data-tracing]');
    };
    await machine();
    assert.equal(await page.locator('.settings__pane [data-webkit-heap]').count(), 0);

    // The window program's cases, planted: what the pane shows of each.
    const cases = [
      [{ own_allocator: false, restart_error: null, override: null }, null],
      [{ own_allocator: true, restart_error: 'Permission denied', override: 'WebKitMallocForceEnabled' },
        { heap: 'own', own: true, override: 'WebKitMallocForceEnabled', error: 'Permission denied', remedy: true }],
      [{ own_allocator: true, restart_error: null, override: null },
        { heap: 'own', own: true, override: null, error: null, remedy: true }],
      [{ own_allocator: false, restart_error: 'Argument list too long', override: null },
        { heap: 'c_library', own: false, override: null, error: 'Argument list too long', remedy: false }],
    ];
    for (const [planted, want] of cases) {
      await shell.control('webkit-heap', planted);
      assert.deepEqual(await shell.invoke('webkit_heap'), { hosted: true, ...planted });
      await machine();
      if (!want) {
        assert.equal(await page.locator('.settings__pane [data-webkit-heap]').count(), 0, JSON.stringify(planted));
        continue;
      }
      const shown = await page.waitForSelector(`.settings__pane [data-webkit-heap="${want.heap}"]`);
      const text = await shown.textContent();
      const has = (sel) => page.locator(`.settings__pane ${sel}`).count();
      assert.equal(await has('[data-heap-own]'), want.own ? 1 : 0, text);
      assert.equal(await has('[data-heap-override]'), want.override ? 1 : 0, text);
      assert.equal(await has('[data-heap-restart-error]'), want.error ? 1 : 0, text);
      if (want.override) assert.match(text, new RegExp(`The variable ${want.override} in Zorv's environment`));
      if (want.error) assert.match(text, new RegExp(`could not start itself again .*: ${want.error}\\.`));
      assert.equal(/without WebKitMallocForceEnabled/.test(text), want.remedy, text);
      if (want.own && want.override) await snap(page, 'security-3-machine-webkit-heap');
    }
  });

  it('comes up when a proxy grant is minted until it has been shown once', async () => {
    await shell.emit('zorv://proxy-ca-trust', {});
    await page.waitForSelector('[role="dialog"][aria-labelledby="ca-trust-title"] [data-step="nss"]');
    await snap(page, 'dialog-ca-trust');
    assert.ok(!existsSync(join(shell.caDir, 'mitm-ca.trusted')));
    await inDialog(page, 'Done').click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    await until(async () => (await shell.invoke('proxy_ca_trust')).shown, 'the instructions recorded as shown');
    await shell.emit('zorv://proxy-ca-trust', {});
    await sleep(700);
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
  });
});

describe('the vault inventory', () => {
  let shell;
  let page;

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
    for (const [kind, title] of [
      ['note', 'One'],
      ['note', 'Two'],
      ['login', 'Three'],
    ]) {
      await shell.invoke('create_item', { draft: { kind, title, tags: ['inv'], fields: [] } });
    }
    await shell.invoke('add_named_vault', { name: 'team', listed: true });
    await shell.invoke('select_named_vault', { name: 'team' });
    await shell.invoke('create_item', { draft: { kind: 'note', title: 'Team note', tags: [], fields: [] } });
    ({ page } = await openPage(browser));
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('draws 371 days with today ringed, the facts and the kinds', async () => {
    await shell.emit('zorv://menu-action', { id: 'show_heatmap' });
    await page.waitForSelector('.heatmap__cell');
    assert.equal(await page.locator('.heatmap__cell').count(), 371);
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    assert.deepEqual(await page.$$eval('.heatmap__cell.today', (els) => els.map((e) => e.dataset.date)), [today]);
    assert.equal(await page.getAttribute('.heatmap__cell.today', 'title'), `${today} — 1 write`);
    const weekday = new Date().getDay();
    assert.equal(await page.locator('.heatmap__cell.future').count(), 6 - weekday);
    const facts = Object.fromEntries(
      await page.$$eval('.inventory__facts div', (els) => els.map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent])),
    );
    assert.equal(facts.Items, '1');
    assert.match(facts.Session, /^00:0\d:\d\d$/);
    assert.equal(await page.inputValue('#vault-rename'), 'team');
    const kinds = await page.$$eval('.inventory__kinds li', (els) => els.map((e) => e.textContent));
    assert.equal(kinds.length, 14);
    assert.equal(kinds[4], 'Notes1');
    assert.equal(
      await page.textContent('.inventory .pane-note:not(.rename .pane-note)'),
      'One encrypted file. Copy it to another disk or machine.',
    );
  });

  it('exports with a notice, says nothing when the panel is cancelled, and renames the vault', async () => {
    // The save panel is answered by the shell's test route: first a path beside the vault's folder.
    const dest = join(dirname(dirname(shell.vault)), 'exported.zorv');
    await shell.control('save-panel', { answers: [dest] });
    await button(page, 'Export vault').click();
    await page.waitForFunction(() => window.__zorvTest.store().notice?.text === 'Copied. Still encrypted — open it with your password.');
    assert.ok(readFileSync(dest).equals(readFileSync(shell.vault)), 'the export is the vault byte for byte');
    assert.equal(statSync(dest).mode & 0o777, 0o600);
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await shell.control('save-panel', { answers: [null] });
    await button(page, 'Export vault').click();
    await sleep(300);
    assert.equal((await storeOf(page)).notice, null);

    const rename = button(page, 'Rename');
    assert.ok(await rename.isDisabled());
    await page.fill('#vault-rename', 'the team');
    assert.ok(await rename.isDisabled());
    assert.equal(await page.getAttribute('#vault-rename', 'aria-invalid'), 'true');
    await page.fill('#vault-rename', 'Crew');
    await rename.click();
    await page.waitForFunction(() => window.__zorvTest.store().notice?.text === 'Vault renamed.');
    assert.equal((await shell.invoke('list_named_vaults')).find((v) => v.is_active)?.name, 'crew');
    await page.waitForFunction(() => document.querySelector('#vault-rename')?.value === 'crew');
  });

  it('photographs the inventory over a year of writes', async () => {
    // The program stamps items with the time they are written, so a year of history is drawn from the
    // real list with its times spread back over the weeks.
    const now = Math.floor(Date.now() / 1000);
    await page.route('**/__zorv/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'list_items') return route.fallback();
      const real = await (await route.fetch()).json();
      const spread = [];
      for (let i = 0; i < 420; i++) {
        const created = now - ((i * 7919) % 360) * 86_400 - (i % 5) * 3600;
        const modified = i % 3 ? Math.min(now, created + (i % 40) * 86_400) : created;
        spread.push({ ...real[0], id: i.toString(16).padStart(32, '0'), created_at: created, modified_at: modified });
      }
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([...real, ...spread]) });
    });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await shell.emit('zorv://items-changed', {});
    await page.waitForFunction(() => window.__zorvTest.store().items.length > 400);
    await page.waitForSelector('.heatmap__cell[data-level="4"]');
    await snap(page, 'data-1-inventory');
    await openSettings(page, 'Data', 'Import');
    await page.waitForSelector('.import[data-step="start"]');
    await snap(page, 'data-2-import');
  });
});
