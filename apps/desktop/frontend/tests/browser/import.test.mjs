// The import pane in Debian's Chromium against zorv-headless: a browser CSV from the file panel to the
// new items, each step photographed, and a file of the wrong type.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, PASSWORD, launchBrowser, openPage, startShell, storeOf, waitPhase } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`) });
const button = (page, name) => page.getByRole('button', { name, exact: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

// Two rows share a title (one duplicate), one title looks like markup, one row has nothing usable.
const CSV =
  'name,url,username,password,note\r\n' +
  'Mail,https://mail.example,bob,p1,\r\n' +
  'Mail,https://mail.example,bob,p2,\r\n' +
  '<b>Bank</b>,https://bank.example,ann,p3,"two, lines\nof note"\r\n' +
  ',,,,only a note\r\n';

let browser;
let shell;
before(async () => {
  browser = await launchBrowser();
  shell = await startShell();
  await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
});
after(async () => {
  await shell?.stop();
  await browser?.close();
});

describe('the import pane', () => {
  it('imports a browser CSV: preview, duplicate rule, progress, report, new items', async () => {
    const dir = join(shell.vault, '..');
    const csv = join(dir, 'passwords.csv');
    writeFileSync(csv, CSV);
    const { context, page, consoleErrors } = await openPage(browser);
    const executes = [];
    const refused = [];
    page.on('response', (r) => {
      if (r.url().includes('/__zorv/invoke') && r.status() !== 200) refused.push(JSON.parse(r.request().postData() ?? '{}').cmd);
    });
    // The import waits a little before it reaches the program, so the progress step can be seen.
    await page.route('**/__zorv/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd === 'execute_import') {
        executes.push(body.args);
        await sleep(1200);
      }
      await route.continue();
    });
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await button(page, 'Settings').click();
      await page.getByRole('tab', { name: 'Data' }).click();
      await page.getByRole('button', { name: '02 Import' }).click();
      await page.waitForSelector('.import[data-step="start"]');
      assert.equal(await page.textContent('.import__header'), 'Bring items across');
      assert.deepEqual(await texts(page, '[aria-label="Import source"] .import__source-label'), [
        '1Password',
        'Bitwarden',
        'KeePass',
        'Chrome / Edge',
      ]);
      assert.equal(await button(page, 'Choose file').count(), 0);
      await snap(page, 'import-1-start');

      await page.getByRole('button', { name: /Chrome \/ Edge/ }).click();
      await page.waitForSelector('.import[data-step="source"]');
      await snap(page, 'import-2-source');

      await shell.control('open-panel', { answers: [csv] });
      await button(page, 'Choose file').click();
      await page.waitForSelector('.import[data-step="preview"]');
      assert.equal(await page.textContent('.import__summary'), '3 logins found.');
      assert.equal(await page.textContent('.import__duplicates'), '1 potential duplicate detected.');
      const rows = await texts(page, '.import__rows li');
      assert.equal(rows.length, 1);
      assert.match(rows[0], /^Row \d+: empty row$/);
      assert.equal(await page.textContent('.import__policy legend'), 'If a title already exists');
      assert.ok(await page.isChecked('input[name="import-policy"][value="skip"]'));
      await page.getByLabel('Keep both').check();
      await snap(page, 'import-3-preview');

      await button(page, 'Import').click();
      await page.waitForSelector('progress.import__progress');
      assert.equal(await page.getAttribute('progress.import__progress', 'max'), '3');
      await snap(page, 'import-4-progress');

      await page.waitForSelector('.import[data-step="report"]');
      assert.equal(await page.textContent('.import__done'), 'Import complete. 3 items added.');
      assert.equal(await page.locator('.import__failed').count(), 0);
      assert.equal((await storeOf(page)).notice?.text, 'Import complete. 3 items added.');
      assert.deepEqual(executes.map((a) => a.resolution), [{ duplicates: 'keep_both' }]);
      await snap(page, 'import-5-report');

      await button(page, 'Close').click();
      await page.waitForFunction(() => document.querySelectorAll('.item-row').length === 3);
      const titles = (await texts(page, '.item-row__title')).sort();
      assert.deepEqual(titles, ['<b>Bank</b>', 'Mail', 'Mail']);
      // The title that looks like markup stayed text.
      assert.equal(await page.locator('.item-row__title b').count(), 0);
      const listed = (await shell.invoke('list_items')).map((i) => i.title).sort();
      assert.deepEqual(listed, ['<b>Bank</b>', 'Mail', 'Mail']);
      // Commands the test shell does not serve are refused; none of the import's may be.
      assert.deepEqual(refused.filter((c) => /import/.test(c)), []);
      assert.deepEqual(consoleErrors.filter((e) => /Content Security Policy/i.test(e)), []);
    } finally {
      await context.close();
    }
  });

  it('refuses a file of another type, previews a Bitwarden export without duplicates, and cancels', async () => {
    const txt = join(shell.vault, '..', 'passwords.txt');
    writeFileSync(txt, CSV);
    const json = join(shell.vault, '..', 'export.json');
    const login = (name) => ({ type: 1, name, login: { username: 'u', password: 'p', uris: [{ uri: `https://${name}.example` }] } });
    const card = { type: 3, name: 'Visa', card: { cardholderName: 'A B', number: '4111111111111111', expMonth: '1', expYear: '2031', code: '123' } };
    const identity = { type: 4, name: 'Me', identity: { firstName: 'A' } };
    writeFileSync(json, JSON.stringify({ items: [login('one'), login('two'), login('three'), card, identity] }));
    const encrypted = join(shell.vault, '..', 'encrypted.json');
    writeFileSync(encrypted, JSON.stringify({ encrypted: true, encKeyValidation_DO_NOT_EDIT: '2.x|y|z', items: [login('2.abc|def')] }));
    const before = (await shell.invoke('list_items')).length;
    const { context, page } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await button(page, 'Settings').click();
      await page.getByRole('tab', { name: 'Data' }).click();
      await page.getByRole('button', { name: '02 Import' }).click();
      await page.getByRole('button', { name: /Chrome \/ Edge/ }).click();
      await shell.control('open-panel', { answers: [txt] });
      await button(page, 'Choose file').click();
      await page.waitForSelector('.import__error');
      // The refusal says why.
      assert.equal(
        await page.textContent('.import__error span'),
        'That file does not have the extension this source exports.',
      );
      assert.equal(await page.locator('.import__preview').count(), 0);
      await snap(page, 'import-6-refused');
      // Choosing another source clears the error.
      await page.getByRole('button', { name: /Bitwarden/ }).click();
      assert.equal(await page.locator('.import__error').count(), 0);

      // An encrypted export is refused with its own words, not read as logins of cipher text.
      await shell.control('open-panel', { answers: [encrypted] });
      await button(page, 'Choose file').click();
      await page.waitForSelector('.import__error');
      assert.equal(await page.textContent('.import__error span'), 'This export is encrypted; export it again unencrypted.');
      await snap(page, 'import-6b-encrypted');
      await page.getByRole('button', { name: /Chrome \/ Edge/ }).click();
      await page.getByRole('button', { name: /Bitwarden/ }).click();

      // A preview without duplicates offers no rule; "Cancel" leaves the vault as it was.
      await shell.control('open-panel', { answers: [json] });
      await button(page, 'Choose file').click();
      await page.waitForSelector('.import[data-step="preview"]');
      assert.equal(await page.textContent('.import__summary'), '3 logins, 1 credit card found.');
      assert.equal(await page.locator('.import__duplicates, .import__policy, .import__rows').count(), 0);
      // The identity has no place in the vault: counted and named, not dropped in silence.
      assert.deepEqual(await texts(page, '.import__left-out'), ['Left out: 1 identity (row 5).']);
      await snap(page, 'import-7-bitwarden');
      await button(page, 'Cancel').click();
      await page.waitForSelector('.import[data-step="start"]');
      assert.equal((await shell.invoke('list_items')).length, before);
    } finally {
      await context.close();
    }
  });
});
