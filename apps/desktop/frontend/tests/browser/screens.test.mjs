// The vault screens in Debian's Chromium against zorv-headless: creating a vault and its cards, the
// lock and recovery screens, and the main window's sidebar, list and splitters.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cardSymbols, cardWords, mixedCase } from './cards.mjs';
import {
  BUILD_DIR,
  PASSWORD,
  heapObjectsWithProperty,
  launchBrowser,
  openPage,
  startShell,
  storeOf,
  until,
  waitPhase,
} from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`) });
const NEW_PASSWORD = 'lantern orchard velvet compass';
const SEED = 'JBSWY3DPEHPK3PXP';

const button = (page, name) => page.getByRole('button', { name, exact: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Every command the page sends, by name. */
function recordCommands(page) {
  const sent = [];
  page.on('request', (r) => {
    if (!r.url().includes('/__zorv/invoke')) return;
    try {
      sent.push(JSON.parse(r.postData() ?? '{}').cmd);
    } catch {
      // not a command
    }
  });
  return sent;
}

/** Fills in the steps up to the first card; the program takes `delayMs` longer to create the vault. */
async function createUpToCards(page, { delayMs = 0, shots = false } = {}) {
  if (delayMs > 0) {
    await page.route('**/__zorv/invoke', async (route) => {
      if (JSON.parse(route.request().postData() ?? '{}').cmd === 'create_vault') await sleep(delayMs);
      await route.continue();
    });
  }
  await page.fill('#create-password', PASSWORD);
  await page.fill('#create-password-confirm', PASSWORD);
  if (shots) {
    await page.waitForSelector('.strength:not([data-lit="0"])');
    await snap(page, 'create-1-password');
  }
  await page.press('#create-password-confirm', 'Enter');
  await page.waitForSelector('[data-step="second"]');
  if (shots) await snap(page, 'create-2-second');
  await button(page, 'Skip for now').click();
  await page.waitForSelector('[data-step="threshold"]');
  assert.equal(await page.getByLabel('Cards needed').inputValue(), '3');
  assert.equal(await page.getByLabel('Cards made').inputValue(), '5');
  if (shots) await snap(page, 'create-3-threshold');
  await button(page, 'Continue').click();
  if (shots) {
    await page.waitForSelector('[data-step="calibrating"]');
    // The calibration follows the third step and still counts as it.
    assert.equal(await page.textContent('.create__head .hud-meta span:first-child'), 'Init 03 / 03');
    await snap(page, 'create-4-calibrating');
  }
  await page.waitForSelector('[data-step="shares"]', { timeout: 60_000 });
}

const cardOnScreen = (page) =>
  page.evaluate(() => ({
    words: [...document.querySelectorAll('.card-words .card-word')].map((e) => e.textContent),
    checksum: document.querySelector('.card-checksum .card-word')?.textContent,
    count: document.querySelector('.card-count')?.textContent,
  }));

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('a vault through the page', () => {
  let shell;
  let other;
  let page;
  let sent;
  const cards = [];

  before(async () => {
    shell = await startShell();
    other = await startShell();
    ({ page } = await openPage(browser));
    sent = recordCommands(page);
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
    await other?.stop();
  });

  it('creates the vault: password, second password skipped, 3 of 5, calibration, five cards, in', async () => {
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'onboarding');
    await createUpToCards(page, { delayMs: 1500, shots: true });
    for (let i = 1; i <= 5; i++) {
      const card = await cardOnScreen(page);
      assert.equal(card.words.length, 45);
      assert.equal(card.count, `Need 3 of 5 cards to open the vault without your password. Card ${i} of 5.`);
      cards.push({ words: card.words, checksum_word: card.checksum });
      const next = button(page, i === 5 ? 'Confirm' : 'Next');
      assert.equal(await next.isDisabled(), true);
      if (i === 1) await snap(page, 'create-5-card');
      await page.getByLabel('I have written this down').check();
      assert.equal(await next.isDisabled(), false);
      await next.click();
    }
    await page.getByRole('heading', { name: 'Vault online' }).waitFor();
    await snap(page, 'create-6-done');
    await button(page, 'Enter vault').click();
    await waitPhase(page, 'unlocked');
    await page.waitForSelector('.item-list__empty');
    assert.equal(await page.textContent('.item-list__empty'), 'This vault has no items yet.');
    await snap(page, 'main-empty-mint');
    assert.ok(!sent.includes('recover_vault'));
    const create = sent.filter((c) => c === 'create_vault');
    assert.equal(create.length, 1);
  });

  it('prints a card as its 46 words and nothing else of the screen', async () => {
    const fresh = await startShell();
    const { context, page: p } = await openPage(browser);
    try {
      await p.goto(fresh.pageUrl());
      await waitPhase(p, 'onboarding');
      await createUpToCards(p);
      const card = await cardOnScreen(p);
      const pdf = join(SCREENS, 'card-print.pdf');
      await p.pdf({ path: pdf });
      const text = execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
      for (const word of [...card.words, card.checksum]) assert.ok(text.includes(word), `${word} printed`);
      for (const other of ['Write this card down', 'I have written', 'Print', 'Paper only', 'Need 3 of 5', 'Init', 'Air-gapped']) {
        assert.ok(!text.includes(other), `"${other}" is not printed`);
      }
    } finally {
      await context.close();
      await fresh.stop();
    }
  });

  it('locks with each reason line and refuses a wrong password', async () => {
    await button(page, 'Lock').click();
    await waitPhase(page, 'locked');
    const line = () => page.$eval('.lock', (el) => el.querySelector('.lock__reason')?.textContent ?? null);
    assert.equal(await line(), 'Locked.');
    await snap(page, 'lock-manual');
    for (const [reason, text] of [
      ['timeout', 'Locked after a while idle.'],
      ['sleep', 'Locked when the computer slept.'],
      ['screen_locked', 'Locked with the screen.'],
      [null, null],
      ['lunch', null],
    ]) {
      await shell.emit('zorv://locked', { reason });
      await page.waitForSelector(`.lock[data-lock-reason="${reason ?? ''}"]`);
      assert.equal(await line(), text, String(reason));
      if (text) await snap(page, `lock-${reason}`);
    }
    await page.fill('#unlock-password', 'not the password at all');
    await page.press('#unlock-password', 'Enter');
    await page.waitForFunction(() => document.querySelector('.lock__failure')?.textContent === 'Unable to unlock.');
    assert.equal(await page.inputValue('#unlock-password'), '');
    // Enter in an empty field sends nothing.
    const before = sent.length;
    await page.press('#unlock-password', 'Enter');
    await sleep(200);
    assert.equal(sent.slice(before).filter((c) => c === 'open_vault').length, 0);
  });

  it('tells a card of another vault, then recovers with three typed cards and a new password', async () => {
    const foreign = (await other.invoke('create_vault', { password: PASSWORD, k: 3, n: 5 })).shares[0];
    await button(page, 'Recover with paper cards').click();
    await page.fill('#recovery-share-0', cardWords(foreign).join(' '));
    await page.focus('#recovery-password');
    await page.getByText('Not for this vault.').waitFor();
    await snap(page, 'recovery-foreign-card');
    await button(page, 'Cancel').click();
    await button(page, 'Recover with paper cards').click();

    const symbols = cardSymbols(cards[1]).toLowerCase().replace(/0/g, 'o').replace(/(.{4})(?!$)/g, '$1-');
    await page.fill('#recovery-share-0', mixedCase(cardWords(cards[0]).join(' ')));
    await page.fill('#recovery-share-1', symbols);
    await page.fill('#recovery-share-2', cardWords(cards[4]).join(' '));
    await page.focus('#recovery-password');
    await sleep(300);
    assert.equal(await page.locator('input[id^="recovery-share-"]').count(), 3);
    const hints = await page.$$eval('.card-field__hint', (els) => els.map((e) => e.textContent));
    assert.deepEqual(hints, ['', '', '']);
    await page.fill('#recovery-password', NEW_PASSWORD);
    await page.fill('#recovery-password-confirm', NEW_PASSWORD + '!');
    await snap(page, 'recovery');
    const before = sent.length;
    await button(page, 'Recover vault').click();
    await page.getByText('The two passwords do not match.').waitFor();
    assert.ok(!sent.slice(before).includes('recover_vault'));

    await page.fill('#recovery-password-confirm', NEW_PASSWORD);
    await button(page, 'Recover vault').click();
    await waitPhase(page, 'unlocked');
    await shell.invoke('lock_vault');
    await shell.invoke('open_vault', { password: NEW_PASSWORD });
  });
});

describe('a vault the page may not open', () => {
  let holder;
  let shell;
  let page;

  before(async () => {
    holder = await startShell();
    await holder.invoke('create_vault', { password: PASSWORD, k: 2, n: 3 });
    shell = await startShell({ vault: holder.vault });
    ({ page } = await openPage(browser));
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'locked');
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
    await holder?.stop();
  });

  // The element can show before its text does: wait for the text, not just the element.
  const failure = () =>
    page
      .waitForFunction(() => document.querySelector('.lock__failure')?.textContent || null)
      .then((handle) => handle.jsonValue());
  const unlock = async () => {
    await page.fill('#unlock-password', PASSWORD);
    await page.press('#unlock-password', 'Enter');
  };

  it('says the vault is in use by another Zorv while another program has it open', async () => {
    await unlock();
    assert.equal(await failure(), 'This vault is in use by another Zorv. Lock it there, then try again.');
    await snap(page, 'lock-vault-in-use');
    await holder.invoke('lock_vault');
    await unlock();
    await waitPhase(page, 'unlocked');
    await shell.invoke('lock_vault');
    await waitPhase(page, 'locked');
  });

  it('says why a vault in a folder other users can change is not opened', async () => {
    const folder = dirname(holder.vault);
    chmodSync(folder, 0o775);
    try {
      await unlock();
      assert.equal(
        await failure(),
        'Other users can change the folder this vault is in, so Zorv will not use it there. Move the vault to a folder only you can write to.',
      );
      await snap(page, 'lock-unsafe-folder');
    } finally {
      chmodSync(folder, 0o700);
    }
    await unlock();
    await waitPhase(page, 'unlocked');
  });
});

const text = (name, value) => ({ kind: 'text', name, value });
const secret = (name, value) => ({ kind: 'secret', name, value });
// The kinds whose items the program checks for their own fields; the others take any notes.
const KIND_FIELDS = {
  authenticator: [secret('secret', SEED)],
  credit_card: [
    text('cardholder_name', 'Ann Example'),
    secret('card_number', '4111 1111 1111 1111'),
    secret('cvc', '737'),
    text('expiry_month', '7'),
    text('expiry_year', '2099'),
  ],
  wifi: [text('ssid', 'Home'), text('security', 'wpa2'), secret('password', 'wifi-secret')],
  database: [
    text('dialect', 'postgresql'),
    text('host', 'db.local'),
    text('port', '5432'),
    text('username', 'app'),
    secret('password', 'db-secret'),
    text('database', 'main'),
  ],
};
const KINDS = [
  'login', 'api_key', 'ssh_key', 'gpg_key', 'note', 'two_factor_codes', 'env',
  'credit_card', 'database', 'email_smtp', 'vpn', 'registry', 'wifi', 'authenticator',
];
const TAGS = Array.from({ length: 17 }, (_, i) => `tag-${String(i + 1).padStart(2, '0')}`);

describe('the status bar', () => {
  let shell;
  let page;

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD });
    await shell.invoke('create_item', { draft: { kind: 'note', title: 'Only one', tags: [], fields: [text('body', 'x')] } });
    await shell.control('lock', { reason: 'manual' });
    ({ page } = await openPage(browser));
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('counts one item as one ITEM, and more as ITEMS', async () => {
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'locked');
    await page.fill('#unlock-password', PASSWORD);
    await page.press('#unlock-password', 'Enter');
    await waitPhase(page, 'unlocked');
    await page.waitForSelector('[data-item-count]');
    assert.equal(await page.textContent('[data-item-count]'), '1 ITEM');
    await snap(page, 'status-one-item');
    await shell.invoke('create_item', { draft: { kind: 'note', title: 'Second', tags: [], fields: [text('body', 'y')] } });
    await page.waitForFunction(() => document.querySelector('[data-item-count]')?.textContent === '2 ITEMS');
  });
});

describe('the main window with items', () => {
  let shell;
  let page;
  const made = {};

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD });
    for (let i = 0; i < 50; i++) {
      const kind = KINDS[i % KINDS.length];
      const draft = {
        kind,
        title: `${kind.replace(/_/g, ' ')} ${String(i).padStart(2, '0')}`,
        tags: [TAGS[i % TAGS.length]],
        fields: KIND_FIELDS[kind] ?? [text('notes', `item ${i}`)],
      };
      await shell.invoke('create_item', { draft });
      made[kind] = (made[kind] ?? 0) + 1;
    }
    ({ page } = await openPage(browser));
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
    await page.waitForFunction(() => window.__zorvTest.store().items.length === 50);
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  it('shows the items in two themes', async () => {
    await page.waitForSelector('.item-row');
    await snap(page, 'main-items-mint');
    await shell.invoke('set_phosphor', { phosphor: 'ivory' });
    await page.reload();
    await waitPhase(page, 'unlocked');
    await page.waitForSelector('.item-row');
    await page.waitForFunction(() => window.__zorvTest.store().phosphor === 'ivory');
    await snap(page, 'main-items-ivory');
  });

  it('pages 17 tags by eight', async () => {
    assert.equal(await page.textContent('.sidebar .pager__page'), '1/3');
    await button(page, 'Next page').click();
    await button(page, 'Next page').click();
    assert.equal(await page.textContent('.sidebar .pager__page'), '3/3');
    assert.equal(await page.locator('[data-tag]').count(), 1);
    assert.equal(await button(page, 'Next page').isDisabled(), true);
  });

  it('lists SSH and GPG items under SSH/GPG', async () => {
    await button(page, 'Expand Credentials').click();
    const row = page.locator('[data-filter="keys"]');
    assert.equal(await row.locator('.sidebar__count').textContent(), String(made.ssh_key + made.gpg_key));
    await row.click();
    await page.waitForFunction(() => window.__zorvTest.store().kindFilter === 'keys');
    const kinds = await page.$$eval('.item-row', (els) => els.map((e) => e.dataset.kind));
    assert.equal(kinds.length, made.ssh_key + made.gpg_key);
    assert.deepEqual([...new Set(kinds)].sort(), ['gpg_key', 'ssh_key']);
  });

  it("shows an authenticator's code as oathtool computes it", async () => {
    await page.locator('[data-filter="authenticator"]').click();
    const row = page.locator('.item-row[data-kind="authenticator"]').first();
    const t0 = Math.floor(Date.now() / 1000);
    await row.getByRole('button', { name: 'Copy' }).click();
    const shown = (await row.locator('.totp__code').textContent()).replace(' ', '');
    const t1 = Math.floor(Date.now() / 1000);
    const at = (t) => execFileSync('oathtool', ['--totp', '-b', `--now=@${t}`, SEED]).toString().trim();
    assert.ok([at(t0), at(t1)].includes(shown), `${shown} is the code at ${t0} or ${t1}`);
    assert.equal(await row.locator('.totp__countdown').getAttribute('aria-label').then((l) => /^\d+ seconds? remaining$/.test(l)), true);
  });

  it('stores the sidebar width when dragged, forgets it on double-click, and keys the list splitter', async (t) => {
    try {
      await shell.invoke('get_chrome_prefs');
    } catch {
      t.skip('this program does not keep layout preferences yet');
      return;
    }
    const splitter = page.getByRole('separator', { name: 'Resize sidebar' });
    const box = await splitter.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 40, box.y + 200, { steps: 4 });
    await page.mouse.up();
    const width = (await storeOf(page)).indexWidth;
    await page.waitForFunction(() => !window.__zorvTest.store().chromeDirty);
    let prefs = await shell.invoke('get_chrome_prefs');
    assert.equal(prefs.index_pinned, true);
    assert.equal(prefs.index_width, width);
    await splitter.dblclick();
    // The page writes the forgotten width after the double-click: read once it has.
    await until(async () => (prefs = await shell.invoke('get_chrome_prefs')).index_width === null, 'the width forgotten');
    assert.equal(prefs.index_pinned, false);

    const list = page.getByRole('separator', { name: 'Resize items pane' });
    const before = Number(await list.getAttribute('aria-valuenow'));
    await list.focus();
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal(Number(await list.getAttribute('aria-valuenow')), before + 32);
  });

  it('still allows a 148 px sidebar in a 500 px window', async () => {
    await page.setViewportSize({ width: 500, height: 720 });
    const splitter = page.getByRole('separator', { name: 'Resize sidebar' });
    // The limit follows the window, not the bars' content, and the unpinned sidebar fits within it.
    await page.waitForFunction(() => document.querySelector('[aria-label="Resize sidebar"]')?.getAttribute('aria-valuemax') === '210');
    assert.ok(Number(await splitter.getAttribute('aria-valuenow')) <= 210);
    await splitter.focus();
    await page.keyboard.press('Home');
    assert.equal(await splitter.getAttribute('aria-valuenow'), '148');
    assert.ok(Number(await splitter.getAttribute('aria-valuemax')) >= 148);
  });
});

describe('the cards leave the screen after two minutes', () => {
  it('clears them under the page clock and goes on', async () => {
    const shell = await startShell();
    const { context, page } = await openPage(browser);
    try {
      await page.clock.install();
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'onboarding');
      await createUpToCards(page);
      await button(page, 'Next').waitFor();
      // The installed page clock runs on in real time; from here only the test moves it, so that the
      // heap search (many seconds on a loaded machine) cannot use up the two minutes.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1_000));
      assert.ok((await heapObjectsWithProperty(page, 'checksum_word')) >= 5, 'the heap search finds the cards');
      await page.clock.fastForward(110_000);
      assert.equal(await page.locator('.card-word').count(), 46);
      await page.clock.fastForward(11_000);
      await page.getByText('Cards cleared from this screen. They still work if you wrote them down.').waitFor();
      assert.equal(await page.locator('.card-word').count(), 0);
      // Gone from the page's memory too, not only from the screen, while the flow still waits for Continue.
      assert.equal(await heapObjectsWithProperty(page, 'checksum_word'), 0);
      await button(page, 'Continue').click();
      await page.getByRole('heading', { name: 'Vault online' }).waitFor();
      await button(page, 'Enter vault').click();
      await waitPhase(page, 'unlocked');
      await shell.invoke('set_phosphor', { phosphor: 'ivory' });
      await page.reload();
      await waitPhase(page, 'unlocked');
      await page.waitForFunction(() => window.__zorvTest.store().phosphor === 'ivory');
      await page.waitForSelector('.item-list__empty');
      await snap(page, 'main-empty-ivory');
      await button(page, 'Lock').click();
      await waitPhase(page, 'locked');
      await snap(page, 'lock-manual-ivory');
    } finally {
      await context.close();
      await shell.stop();
    }
  });

  it('clears replaced cards from the page too, before the ceremony ends', async () => {
    const shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, k: 2, n: 3 });
    const { context, page } = await openPage(browser);
    try {
      await page.clock.install();
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await button(page, 'Settings').click();
      await page.getByRole('tab', { name: 'Security' }).click();
      await page.getByRole('navigation', { name: 'Security' }).getByRole('button', { name: /^\d\d Recovery$/ }).click();
      await page.fill('#recovery-reissue-password', PASSWORD);
      await button(page, 'Continue').click();
      await button(page, 'Issue new cards').click();
      await page.waitForSelector('.card-block');
      assert.ok((await heapObjectsWithProperty(page, 'checksum_word')) >= 5, 'the heap search finds the cards');
      await page.clock.fastForward(121_000);
      await page.getByText('Cards cleared from this screen. They still work if you wrote them down.').waitFor();
      assert.equal(await heapObjectsWithProperty(page, 'checksum_word'), 0);
    } finally {
      await context.close();
      await shell.stop();
    }
  });
});

describe('what a vault holds cannot empty the list', () => {
  let shell;
  let page;
  // How the next item lists reach the page: as the program sent them, or changed by `edit`.
  let edit = null;

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD });
    for (const title of ['Tagged twice', 'Plain note']) {
      await shell.invoke('create_item', { draft: { kind: 'note', title, tags: ['a', 'b'], fields: [text('body', title)] } });
    }
    ({ page } = await openPage(browser));
    await page.route('**/__zorv/invoke', async (route) => {
      if (edit === null || JSON.parse(route.request().postData() ?? '{}').cmd !== 'list_items') return route.continue();
      const response = await route.fetch();
      await route.fulfill({ response, json: edit(await response.json()) });
    });
  });
  after(async () => {
    await page?.context().close();
    await shell?.stop();
  });

  // An item stored before tags were kept once each: the program hands its repeats on as they are.
  it('shows an item whose tags repeat, every chip of it', async () => {
    edit = (items) => items.map((i) => (i.title === 'Tagged twice' ? { ...i, tags: ['a', 'a', 'b', 'a'] } : i));
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
    const row = page.locator('.item-row', { hasText: 'Tagged twice' });
    await row.waitFor();
    assert.deepEqual(await row.locator('.item-row__tag').allTextContents(), ['a', 'a', 'b', 'a']);
    assert.equal(await page.locator('.item-row').count(), 2);
    assert.equal(await page.locator('.item-list__empty').count(), 0);
    // The list still follows the vault.
    await shell.invoke('create_item', { draft: { kind: 'note', title: 'Added later', tags: [], fields: [text('body', 'x')] } });
    await shell.emit('zorv://items-changed', {});
    await page.getByText('Added later').waitFor();
  });

  it('a list that cannot be drawn says so in its pane; the other panes go on', async () => {
    edit = (items) => [...items, items[0]];
    await shell.emit('zorv://items-changed', {});
    const failed = page.locator('.pane-failed[data-pane="item list"]');
    await failed.waitFor();
    assert.equal(await failed.locator('.pane-failed__text').textContent(), 'The item list could not be shown.');
    assert.equal(await page.locator('.item-list__empty').count(), 0);
    await snap(page, 'pane-failed-item-list');
    // The sidebar still answers.
    await page.locator('.sidebar').waitFor();
    // Try again draws the list again, from the same items: it fails again, in a new notice.
    const first = await failed.elementHandle();
    await failed.getByRole('button', { name: 'Try again' }).click();
    await page.waitForFunction((old) => {
      const now = document.querySelector('.pane-failed[data-pane="item list"]');
      return now !== null && now !== old;
    }, first);
    // A list that can be drawn brings the pane back by itself, however late it arrives.
    edit = null;
    await shell.emit('zorv://items-changed', {});
    await page.getByText('Added later').waitFor();
    assert.equal(await page.locator('.item-row').count(), 3);
    assert.equal(await failed.count(), 0);
  });
});

describe('the recovery screen shows what it sends', () => {
  let shell;
  let shares;
  before(async () => {
    shell = await startShell();
    ({ shares } = await shell.invoke('create_vault', { password: PASSWORD, k: 2, n: 3 }));
    await shell.invoke('lock_vault');
  });
  after(async () => shell?.stop());

  const inputs = (page) => page.$$eval('input[id^="recovery-share-"]', (els) => els.map((e) => [e.id, e.value]));

  it('a first card typed into the second field moves to the first; a failed attempt empties every field', async () => {
    const { context, page } = await openPage(browser);
    const sent = [];
    page.on('request', (r) => {
      const body = r.url().includes('/__zorv/invoke') ? JSON.parse(r.postData() ?? '{}') : {};
      if (body.cmd === 'recover_vault') sent.push(body.args.shares);
    });
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'locked');
      await button(page, 'Recover with paper cards').click();
      const first = cardWords(shares[0]).join(' ');
      await page.fill('#recovery-share-1', first);
      await page.waitForFunction(() => document.querySelectorAll('input[id^="recovery-share-"]').length === 2);
      assert.deepEqual(await inputs(page), [['recovery-share-0', first], ['recovery-share-1', '']]);
      await snap(page, 'recovery-sized');

      await page.fill('#recovery-password', NEW_PASSWORD);
      await page.fill('#recovery-password-confirm', NEW_PASSWORD);
      await button(page, 'Recover vault').click();
      await page.getByText('Unable to unlock.').waitFor();
      // What went out is what the fields showed: the card and an empty second field.
      assert.deepEqual(sent, [[first, '']]);
      assert.deepEqual(await inputs(page), [['recovery-share-0', ''], ['recovery-share-1', ''], ['recovery-share-2', '']]);
      assert.equal(await page.locator('.recovery').evaluate((el, word) => el.innerHTML.includes(word), shares[0].words[1]), false);
      assert.equal(await page.inputValue('#recovery-password'), '');

      // Two cards, both typed into the second field in turn, open the vault.
      await page.fill('#recovery-share-1', cardWords(shares[2]).join(' '));
      await page.waitForFunction(() => document.querySelectorAll('input[id^="recovery-share-"]').length === 2);
      await page.fill('#recovery-share-1', cardWords(shares[1]).join(' '));
      await page.fill('#recovery-password', NEW_PASSWORD);
      await page.fill('#recovery-password-confirm', NEW_PASSWORD);
      await button(page, 'Recover vault').click();
      await waitPhase(page, 'unlocked');
      assert.deepEqual(sent[1], [cardWords(shares[2]).join(' '), cardWords(shares[1]).join(' ')]);
    } finally {
      await context.close();
    }
  });
});

describe('the lock screen says when other programs of the user can read what is typed there', () => {
  let shell;
  let context;
  let page;
  const COMMAND = 'sudo sysctl kernel.yama.ptrace_scope=1';
  const notice = () => page.locator('.lock [data-tracing-notice]');
  const hidden = async () => (await shell.invoke('get_chrome_prefs')).tracing_notice_hidden === true;
  const clipboard = async () =>
    (await fetch(`${shell.origin}/__zorv/test/clipboard`, { headers: { 'X-Zorv-Token': shell.token } })).json();
  /** Whether the line's first words and its last button stand in one row. */
  const oneLine = async () => {
    const [first, last] = await Promise.all(
      ['.tracing-notice__text', '.tracing-notice__dismiss'].map((c) => notice().locator(c).boundingBox()),
    );
    return Math.abs(first.y + first.height / 2 - (last.y + last.height / 2)) < 4 && first.height < 24;
  };
  // The line's two reads as the page sends them (the kernel's setting, then the preferences): it shows, or
  // not, once both are answered.
  const reads = [];
  /** The lock screen again, with the kernel's setting reading as `text` (null: no Yama). */
  const lockScreenWith = async (text) => {
    await shell.control('tracing-scope', { text });
    reads.length = 0;
    await page.reload();
    await waitPhase(page, 'locked');
    await until(() => reads.length === 2, "the lock screen's reads");
    for (const r of reads) await (await r.response())?.finished();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  };

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, k: 2, n: 3 });
    await shell.invoke('lock_vault');
    await shell.control('tracing-scope', { text: '0\n' });
    ({ context, page } = await openPage(browser));
    page.on('request', (r) => {
      if (!r.url().includes('/__zorv/invoke')) return;
      const { cmd } = JSON.parse(r.postData() ?? '{}');
      if (cmd === 'tracing_scope') reads.splice(0, reads.length, r);
      else if (cmd === 'get_chrome_prefs' && reads.length === 1) reads.push(r);
    });
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'locked');
  });
  after(async () => {
    await context?.close();
    await shell?.stop();
  });

  it('shows one line below the panel with the command, copied as it reads', async () => {
    await notice().waitFor();
    assert.equal(await notice().getAttribute('data-tracing-notice'), 'unrestricted');
    assert.match(await notice().textContent(), /^Tracing is unrestricted: your other programs can read what you type here\./);
    assert.equal(await notice().locator('code').textContent(), COMMAND);
    // One line at the window's own size, below the panel: the password field stays where it was.
    await snap(page, 'lock-tracing-notice');
    const [line, panel] = await Promise.all([notice().boundingBox(), page.locator('.lock__panel').boundingBox()]);
    assert.ok(await oneLine(), 'the notice takes more than one line');
    assert.ok(panel.y + panel.height <= line.y, `the panel ends at ${panel.y + panel.height}, the notice starts at ${line.y}`);
    // Before the password is typed: the field has the focus, and the line takes nothing from the panel.
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'unlock-password');
    await page.getByRole('button', { name: 'Copy: Restrict tracing' }).click();
    await until(async () => (await clipboard()).text === COMMAND, 'the copy');
    assert.equal((await notice().getByRole('button', { name: 'Copy: Restrict tracing' }).textContent()).trim(), 'COPIED');
  });

  it('shows it for every kernel that does not restrict tracing, and for one whose setting does not read', async () => {
    const cases = [
      ['0\n', 'unrestricted', 'Tracing is unrestricted'],
      [null, 'unrestricted', 'This kernel has no Yama'],
      ['7\n', 'unknown', 'Zorv cannot tell'],
      ['1\n', null],
      ['2\n', null],
      ['3\n', null],
    ];
    for (const [text, level, opening] of cases) {
      await lockScreenWith(text);
      if (level === null) {
        assert.equal(await notice().count(), 0, `setting ${JSON.stringify(text)}`);
        continue;
      }
      await notice().waitFor();
      assert.equal(await notice().getAttribute('data-tracing-notice'), level, `setting ${JSON.stringify(text)}`);
      assert.ok((await notice().textContent()).startsWith(opening), await notice().textContent());
      assert.equal(await notice().locator('code').textContent(), COMMAND);
      if (text === null) await snap(page, 'lock-tracing-notice-no-yama');
      // One line at the window's own size, whichever the words.
      assert.ok(await oneLine(), `setting ${JSON.stringify(text)}: more than one line`);
    }
  });

  it('goes for good when told not to show it again, kept in the preferences', async () => {
    await lockScreenWith('0\n');
    await notice().waitFor();
    assert.equal(await hidden(), false);
    await notice().getByRole('button', { name: 'Don’t show again' }).click();
    await until(async () => (await notice().count()) === 0, 'the notice to go');
    assert.equal(await hidden(), true);
    await lockScreenWith('0\n');
    assert.equal(await notice().count(), 0);
    // Shown again once the preference says so.
    await shell.invoke('set_tracing_notice_hidden', { hidden: false });
    await lockScreenWith('0\n');
    await notice().waitFor();
  });

  it('shows it on the password steps of a new vault too, where the main password is first typed', async () => {
    const fresh = await startShell();
    const created = await openPage(browser);
    try {
      await fresh.control('tracing-scope', { text: '0\n' });
      await created.page.goto(fresh.pageUrl());
      const line = created.page.locator('.create [data-tracing-notice]');
      await line.waitFor();
      assert.equal(await line.getAttribute('data-tracing-notice'), 'unrestricted');
      assert.equal(await line.locator('code').textContent(), COMMAND);
      await created.page.fill('#create-password', PASSWORD);
      await created.page.fill('#create-password-confirm', PASSWORD);
      await snap(created.page, 'create-tracing-notice');
      // Below what the step asks for: its action stays in view and clickable.
      const [box, action] = await Promise.all([
        line.boundingBox(),
        button(created.page, 'Initialize key').boundingBox(),
      ]);
      assert.ok(action.y + action.height <= box.y, `the action ends at ${action.y + action.height}, the line starts at ${box.y}`);
      await button(created.page, 'Initialize key').click();
      await created.page.waitForSelector('[data-step="second"]');
      await line.waitFor();
      // Past the passwords, the line goes.
      await button(created.page, 'Skip for now').click();
      await created.page.waitForSelector('[data-step="threshold"]');
      assert.equal(await line.count(), 0);
    } finally {
      await created.context.close();
      await fresh.stop();
    }
  });
});

describe('the list and the search box at 1100 px', () => {
  let shell;
  let context;
  let page;
  const MANY = ['production', 'europe-west', 'billing', 'team-alpha', 'oncall', 'legacy'];

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, k: 2, n: 3 });
    const code = [secret('secret', SEED)];
    await shell.invoke('create_item', { draft: { kind: 'authenticator', title: 'ACME (ann@example.com)', tags: ['work', 'mfa'], fields: code } });
    await shell.invoke('create_item', { draft: { kind: 'authenticator', title: 'GitHub (ann.lee@example.com)', tags: [], fields: code } });
    await shell.invoke('create_item', { draft: { kind: 'login', title: 'Many tags', tags: MANY, fields: [text('username', 'u')] } });
    await shell.invoke('create_item', { draft: { kind: 'note', title: 'Two tags', tags: ['a', 'b'], fields: [text('body', 'x')] } });
    context = await browser.newContext({ viewport: { width: 1100, height: 680 } });
    page = await context.newPage();
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
    await page.waitForSelector('.item-row');
  });
  after(async () => {
    await context?.close();
    await shell?.stop();
  });

  /** Where the parts of a row lie, and whether any text of it is cut. */
  const rowLayout = (title) =>
    page.locator('.item-row', { hasText: title }).evaluate((row) => {
      const box = (sel) => {
        const e = sel === null ? row : row.querySelector(sel);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, cut: e.scrollWidth > e.clientWidth };
      };
      const seen = (e) => getComputedStyle(e).visibility !== 'hidden';
      const code = row.querySelector('.item-row__code')?.getBoundingClientRect();
      const overlaps = (e) => {
        const r = e.getBoundingClientRect();
        return !!code && r.left < code.right && code.left < r.right && r.top < code.bottom && code.top < r.bottom;
      };
      return {
        row: box(null),
        title: box('.item-row__title'),
        version: box('.item-row__version'),
        versionClip: box('.item-row__meta'),
        code: box('.item-row__code'),
        tags: [...row.querySelectorAll('.item-row__tag')].filter(seen).map((e) => e.textContent),
        more: [...row.querySelectorAll('.item-row__more')].filter(seen).map((e) => e.textContent),
        // Whatever of the title's line the code would lie over.
        covered: [...row.querySelectorAll('.item-row__title, .item-row__tag, .item-row__more')]
          .filter((e) => seen(e) && overlaps(e))
          .map((e) => e.textContent),
      };
    });

  for (const theme of ['mint', 'ivory']) {
    it(`shows an authenticator's title, date and code in full, and "+n" for the tags that do not fit (${theme})`, async () => {
      await shell.invoke('set_phosphor', { phosphor: theme });
      await page.reload();
      await waitPhase(page, 'unlocked');
      await page.waitForSelector('.item-row');
      await page.locator('.item-row[data-kind="authenticator"]').first().getByRole('button', { name: 'Copy' }).click();
      await page.locator('.item-row__code .totp__code').first().waitFor();

      for (const title of ['ACME (ann@example.com)', 'GitHub (ann.lee@example.com)']) {
        const r = await rowLayout(title);
        assert.equal(r.title.cut, false, `${title}: the title is cut`);
        assert.ok(r.title.right <= r.row.right, `${title}: the title runs out of the row`);
        // The date's line ends before the code begins, and nothing of the date is clipped.
        assert.ok(r.version.right <= r.versionClip.right + 0.5, `${title}: the date is clipped`);
        assert.ok(r.version.right <= r.code.left, `${title}: the code lies over the date`);
        assert.ok(r.code.right <= r.row.right && (r.code.top + r.code.bottom) / 2 > r.title.bottom, `${title}: the code is not on the date's line`);
        assert.deepEqual(r.covered, [], `${title}: the code lies over the title's line`);
      }
      assert.deepEqual((await rowLayout('ACME')).more, ['+2']);
      const many = await rowLayout('Many tags');
      assert.ok(many.tags.length >= 1 && many.tags.length < MANY.length, `shown: ${many.tags}`);
      assert.deepEqual(many.tags, MANY.slice(0, many.tags.length));
      assert.deepEqual(many.more, [`+${MANY.length - many.tags.length}`]);
      assert.deepEqual(await rowLayout('Two tags').then((r) => [r.tags, r.more]), [['a', 'b'], []]);
      await page.screenshot({ path: join(SCREENS, `list-1100-${theme}.png`) });
    });
  }

  it('draws the search box with its own frame only: no engine clear button, no second ring when focused', async () => {
    await page.click('#command-search');
    await page.keyboard.type('acme');
    const look = await page.evaluate(() => {
      const input = document.querySelector('#command-search');
      const own = getComputedStyle(input);
      const box = getComputedStyle(input.closest('.search'));
      return {
        focused: document.activeElement === input,
        type: input.type,
        role: input.getAttribute('role'),
        input: [own.outlineStyle, own.boxShadow, own.borderTopStyle],
        box: box.borderTopStyle,
      };
    });
    assert.equal(look.focused, true);
    // A field of type "search" gets the engine's own clear button, in the engine's colours.
    assert.deepEqual([look.type, look.role], ['text', 'searchbox']);
    // One frame: the box's, lit; the field inside draws no outline, ring or border of its own.
    assert.deepEqual(look.input, ['none', 'none', 'none']);
    assert.equal(look.box, 'solid');
    await page.screenshot({ path: join(SCREENS, 'search-focused-1100.png') });
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.activeElement?.blur());
  });

  it('draws the entropy meter empty at 0 bits', async () => {
    await page.getByRole('button', { name: 'Key Generator' }).first().click();
    for (const name of ['A-Z', 'a-z', '0-9', '#$%&']) {
      const b = page.getByRole('button', { name, exact: true }).first();
      if ((await b.getAttribute('aria-pressed')) === 'true') await b.click();
    }
    await page.waitForFunction(() => document.querySelector('.gen__entropy')?.textContent.includes('0.0 BITS'));
    const fill = await page.locator('.gen__entropy [role="meter"] > span').evaluate((e) => e.getBoundingClientRect().width);
    assert.equal(fill, 0);
    await page.getByRole('button', { name: 'A-Z', exact: true }).first().click();
    await page.waitForFunction(() => !document.querySelector('.gen__entropy')?.textContent.includes(' 0.0 BITS'));
    const some = await page.locator('.gen__entropy [role="meter"] > span').evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(some > 0, `fill ${some}`);
  });
});

describe('the page at 1280×800', () => {
  let shell;
  let context;
  let page;
  const LONG_TITLE = 'Production deploy token for the payments service';
  const weak = (title) => ({ kind: 'login', title, tags: [], fields: [text('username', 'u'), secret('password', 'password1')] });

  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, k: 2, n: 3 });
    const token = await shell.invoke('create_item', { draft: { kind: 'api_key', title: LONG_TITLE, tags: [], fields: [secret('token', 't')] } });
    for (const title of ['Mail', 'Bank']) await shell.invoke('create_item', { draft: weak(title) });
    // Each mint replaces the one before: a mint and a revocation in the log each time.
    for (let i = 0; i < 3; i++) {
      await shell.control('grants/mint', { item_id: token.id, field: 'token', service: 'github', alias: 'deploy', ttl_secs: 600 });
    }
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
  });
  after(async () => {
    await context?.close();
    await shell?.stop();
  });

  const appearances = (selector) =>
    page.$$eval(selector, (els) => els.filter((e) => e.getClientRects().length > 0).map((e) => [e.type || e.tagName, getComputedStyle(e).appearance]));

  it('draws no native select, radio button or check box in the token inspector, the shredder or the import wizard', async () => {
    const CONTROLS = 'select, input[type="radio"], input[type="checkbox"]';
    await page.getByRole('button', { name: 'Token Inspector' }).click();
    await page.waitForSelector('select');
    const decoder = await appearances(CONTROLS);
    await snap(page, 'controls-token-decoder');
    await page.getByRole('tab', { name: 'JWT Encoder' }).click();
    await page.waitForSelector('select[name="jwt-alg"]');
    const encoder = await appearances(CONTROLS);
    await page.getByRole('button', { name: 'File Shredder' }).click();
    await page.waitForSelector('input[name="shred-method"]');
    const shredder = await appearances(CONTROLS);
    await snap(page, 'controls-shredder');

    const csv = join(shell.vault, '..', 'mail.csv');
    writeFileSync(csv, 'name,url,username,password\nMail,https://mail.example,u,p\n');
    await button(page, 'Settings').click();
    await page.getByRole('tab', { name: 'Data' }).click();
    await page.getByRole('button', { name: '02 Import' }).click();
    await page.getByRole('button', { name: /Chrome \/ Edge/ }).click();
    await shell.control('open-panel', { answers: [csv] });
    await button(page, 'Choose file').click();
    await page.waitForSelector('input[name="import-policy"]');
    const wizard = await appearances(CONTROLS);
    await snap(page, 'controls-import-preview');
    await button(page, 'Cancel').click();
    await button(page, 'Close').click();

    assert.deepEqual(decoder.map(([kind]) => kind), ['select-one', 'checkbox']);
    assert.deepEqual(encoder.map(([kind]) => kind), ['select-one', 'select-one', 'checkbox']);
    assert.deepEqual(shredder.map(([kind]) => kind), ['radio', 'radio', 'radio']);
    assert.deepEqual(wizard.map(([kind]) => kind), ['radio', 'radio', 'radio']);
    for (const [kind, look] of [...decoder, ...encoder, ...shredder, ...wizard]) assert.equal(look, 'none', kind);
  });

  it('gives the health popover\'s messages its width', async () => {
    await page.waitForFunction(() => window.__zorvTest.store().healthAlerts.length >= 2);
    await page.getByRole('button', { name: /^Vault health/ }).click();
    const popover = page.locator('.bell__popover');
    await popover.waitFor();
    await snap(page, 'health-popover');
    const inner = await popover.evaluate((el) => el.clientWidth);
    const widths = await popover.locator('.bell__finding p').evaluateAll((ps) => ps.map((p) => p.getBoundingClientRect().width));
    assert.ok(widths.length >= 2);
    // The message spans the popover but for its group's rule and padding.
    for (const width of widths) assert.ok(width > inner - 64, `${width} of ${inner}`);
    await page.keyboard.press('Escape');
    await page.mouse.click(1000, 700);
  });

  it('keeps every grant-log button inside its pane, a full handle shown too', async () => {
    for (const size of [{ width: 1280, height: 800 }, { width: 1100, height: 720 }]) {
      await page.setViewportSize(size);
      await page.locator('.bar-icon[aria-label^="Agent requests"]').click();
      await page.locator('.agent__nav', { hasText: 'Grant log' }).click();
      const show = page.locator('.agent-table button', { hasText: 'Show' });
      await show.first().waitFor();
      await show.first().click();
      await snap(page, `grant-log-${size.width}`);
      const fit = await page.evaluate(() => {
        const pane = document.querySelector('.agent__page');
        const right = pane.getBoundingClientRect().right;
        return {
          overflow: pane.scrollWidth - pane.clientWidth,
          outside: [...pane.querySelectorAll('.agent-table button')].filter((b) => b.getBoundingClientRect().right > right).length,
        };
      });
      assert.deepEqual(fit, { overflow: 0, outside: 0 }, `${size.width}×${size.height}`);
      await page.locator('.bar-icon[aria-label^="Agent requests"]').click();
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('opens the expiry calendar against its field, above it when there is no room below', async () => {
    await button(page, '+ New item').click();
    const field = page.locator('#item-expires-at');
    await field.scrollIntoViewIfNeeded();
    await field.focus();
    const calendar = page.locator('.calendar');
    await calendar.waitFor();
    await snap(page, 'expiry-calendar');
    const [f, c] = [await field.boundingBox(), await calendar.boundingBox()];
    const gap = c.y >= f.y ? c.y - (f.y + f.height) : f.y - (c.y + c.height);
    assert.ok(gap >= 0 && gap <= 8, `${gap} px between the field and the calendar`);
    await page.keyboard.press('Escape');
    await button(page, 'Cancel').click();
  });

  it('leaves the password field focused after a wrong password', async () => {
    await button(page, 'Lock').click();
    await waitPhase(page, 'locked');
    await page.fill('#unlock-password', 'not the password at all');
    await page.press('#unlock-password', 'Enter');
    await page.waitForFunction(() => document.querySelector('.lock__failure')?.textContent === 'Unable to unlock.');
    await page.waitForFunction(() => document.activeElement?.id === 'unlock-password');
    // The next try is typed straight away.
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await waitPhase(page, 'unlocked');
  });

  it('shows the tick box, Print and Next of a recovery card without scrolling', async () => {
    const fresh = await startShell();
    const onboarding = await context.newPage();
    try {
      await onboarding.goto(fresh.pageUrl());
      await waitPhase(onboarding, 'onboarding');
      await createUpToCards(onboarding);
      await snap(onboarding, 'create-5-card-1280');
      const bottoms = await onboarding.evaluate(() =>
        [...document.querySelectorAll('.card-actions button, .hud-check')].map((el) => el.getBoundingClientRect().bottom),
      );
      assert.equal(bottoms.length, 3);
      for (const bottom of bottoms) assert.ok(bottom <= 800, `${bottom}`);
    } finally {
      await onboarding.close();
      await fresh.stop();
    }
  });
});
