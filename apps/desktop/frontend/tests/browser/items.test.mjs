// Items on the page in Debian's Chromium against zorv-headless: every kind made through its form and
// read back over curl, reveals that end, copies that clear, kept secrets that stay kept, and no
// secret left in the page after it was asked to go.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, PASSWORD, launchBrowser, openPage, startShell, storeOf, waitPhase } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`), fullPage: true });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });

let browser;
let shell;

/** A command over curl, as another client of the same program would send it. */
function curlInvoke(cmd, args = {}) {
  const out = execFileSync(
    'curl',
    ['-sS', '-f', '-H', `X-Zorv-Token: ${shell.token}`, '-H', 'Content-Type: application/json', '--data-binary', '@-', `${shell.origin}/__zorv/invoke`],
    { input: JSON.stringify({ cmd, args }) },
  );
  const text = out.toString();
  return text ? JSON.parse(text) : null;
}

/** What the program's fake clipboard holds now. */
async function clipboard() {
  const res = await fetch(`${shell.origin}/__zorv/test/clipboard`, { headers: { 'X-Zorv-Token': shell.token } });
  assert.equal(res.status, 200);
  return res.json();
}

const textFields = (detail) =>
  Object.fromEntries(detail.fields.filter((f) => f.kind === 'text').map((f) => [f.branch ? `${f.name}@${f.branch}` : f.name, f.value]));

/** Every text the page holds: its markup, every input's value, and the store's snapshot. */
async function pageTexts(page) {
  const dom = await page.evaluate(() => {
    const values = [...document.querySelectorAll('input, textarea, select')].map((e) => e.value);
    return document.documentElement.outerHTML + '\n' + values.join('\n');
  });
  return dom + '\n' + JSON.stringify(await storeOf(page));
}

// A secret of digits only (a card code) counts where it stands as a number of its own: the same
// digits inside a longer number (a time stamp, a pixel offset) are not the secret.
function holds(all, secret) {
  if (!/^[0-9]+$/.test(secret)) return all.includes(secret);
  return new RegExp(`(?<![0-9])${secret}(?![0-9])`).test(all);
}

async function assertNoSecret(page, secrets, when) {
  const all = await pageTexts(page);
  for (const s of secrets) assert.ok(!holds(all, s), `${when}: the page still holds ${JSON.stringify(s)}`);
}

async function newItem(page, kind) {
  await button(page, '+ New item').click();
  await page.waitForSelector('.editor');
  await page.selectOption('#editor-kind', kind);
  await page.waitForSelector(`.editor[data-kind="${kind}"]`);
}

async function createAndOpen(page, title) {
  await page.fill('#editor-title', title);
  await button(page, 'Create item').click();
  await page.waitForSelector('.pane .fields');
  await page.waitForFunction((t) => document.querySelector('.pane .hud-title')?.textContent === t, title);
  const store = await storeOf(page);
  return store.selectedId;
}

before(async () => {
  browser = await launchBrowser();
  shell = await startShell();
  await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
});
after(async () => {
  await shell?.stop();
  await browser?.close();
});

// What each kind's form is given, and what the program must then hold.
const YEAR = new Date().getUTCFullYear() + 2;
const FORMS = [
  {
    kind: 'login',
    fill: async (p) => {
      await p.fill('#f-username', 'ann');
      await p.fill('#f-password', 'Login-pass-1');
      await p.fill('#f-url', 'https://mail.example');
    },
    text: { username: 'ann', url: 'https://mail.example' },
    secrets: { password: 'Login-pass-1' },
  },
  {
    kind: 'api_key',
    fill: async (p) => {
      await p.fill('#f-token', 'sk-live-api-2');
      await p.fill('#f-provider', 'Example AI');
      await button(p, 'PROD').click();
    },
    text: { provider: 'Example AI', environment: 'PRODUCTION' },
    secrets: { token: 'sk-live-api-2' },
  },
  {
    kind: 'ssh_key',
    fill: async (p) => {
      await p.fill('#f-pub', 'ssh-ed25519 AAAAC3Nz test@host');
      await p.fill('#f-priv', '-----BEGIN OPENSSH PRIVATE KEY-----\nssh-secret-3\n-----END OPENSSH PRIVATE KEY-----');
    },
    text: { type: 'ED25519', public_key: 'ssh-ed25519 AAAAC3Nz test@host' },
    secrets: { private_key: '-----BEGIN OPENSSH PRIVATE KEY-----\nssh-secret-3\n-----END OPENSSH PRIVATE KEY-----' },
  },
  {
    kind: 'gpg_key',
    fill: async (p) => {
      await p.fill('#f-pub', 'gpg-public-block');
      await p.fill('#f-priv', 'gpg-secret-4');
    },
    text: { type: 'PGP / GPG', public_key: 'gpg-public-block' },
    secrets: { private_key: 'gpg-secret-4' },
  },
  {
    kind: 'note',
    fill: async (p) => p.fill('textarea[aria-label="Note body"]', 'line one\nline two'),
    text: { body: 'line one\nline two' },
    secrets: {},
  },
  {
    kind: 'two_factor_codes',
    fill: async (p) => {
      await button(p, '+ Add code row').click();
      await button(p, '+ Add code row').click();
      const values = p.getByLabel('Code value');
      await values.nth(0).fill('code-aaaa-5');
      await values.nth(1).fill('code-bbbb-5');
    },
    text: { used: '' },
    secrets: { '01': 'code-aaaa-5', '02': 'code-bbbb-5' },
  },
  {
    kind: 'env',
    fill: async (p) => {
      await button(p, '+ ADD VAR').click();
      await p.getByLabel('Variable name').last().fill('API_URL');
      await p.getByLabel('Variable value').last().fill('https://api.example/v6');
      await p.fill('#env-notes', 'project notes');
    },
    text: { notes: 'project notes' },
    secrets: { API_URL: 'https://api.example/v6' },
  },
  {
    kind: 'credit_card',
    fill: async (p) => {
      await p.fill('#f-cardholder', 'Ann Example');
      await p.fill('#f-pan', '4111 1111 1111 1111');
      await p.fill('#f-exp-m', '7');
      await p.fill('#f-exp-y', String(YEAR));
      await p.fill('#f-cvc', '7391');
      await p.fill('#f-issuer', 'Visa');
    },
    text: { cardholder_name: 'Ann Example', expiry_month: '7', expiry_year: String(YEAR), issuer: 'Visa', card_last4: '1111' },
    secrets: { card_number: '4111 1111 1111 1111', cvc: '7391' },
  },
  {
    kind: 'database',
    fill: async (p) => {
      await p.fill('#f-db-host', 'db.internal');
      await p.fill('#f-db-port', '5432');
      await p.fill('#f-db-user', 'app');
      await p.fill('#f-db-pass', 'db-pass-9');
      await p.fill('#f-db-name', 'main');
      await p.selectOption('#f-db-tls', 'require');
    },
    text: { host: 'db.internal', port: '5432', username: 'app', database_name: 'main', tls_mode: 'require' },
    secrets: { password: 'db-pass-9' },
  },
  {
    kind: 'email_smtp',
    fill: async (p) => {
      await p.fill('#f-mail-account', 'ops');
      await p.fill('#f-mail-in', 'imap.example');
      await p.fill('#f-mail-in-port', '993');
      await p.fill('#f-mail-out', 'smtp.example');
      await p.fill('#f-mail-out-port', '465');
      await p.selectOption('#f-mail-out-sec', 'starttls');
      await p.fill('#f-mail-user', 'ops@example');
      await p.fill('#f-mail-pass', 'mail-pass-10');
    },
    text: { account_name: 'ops', incoming_server: 'imap.example', outgoing_security: 'starttls', username: 'ops@example' },
    secrets: { password: 'mail-pass-10' },
  },
  {
    kind: 'vpn',
    fill: async (p) => {
      await p.fill('#f-vpn-provider', 'Example VPN');
      await p.selectOption('#f-vpn-proto', 'openvpn');
      await p.fill('#f-vpn-ep', 'vpn.example');
      await p.fill('#f-vpn-port', '1194');
      await p.fill('#f-vpn-conf', 'client\ndev tun');
      await p.fill('#f-vpn-key', 'vpn-key-11');
    },
    text: { provider: 'Example VPN', protocol: 'openvpn', endpoint: 'vpn.example', port: '1194', config: 'client\ndev tun' },
    secrets: { private_key: 'vpn-key-11' },
  },
  {
    kind: 'registry',
    fill: async (p) => {
      await p.fill('#f-reg-provider', 'GHCR');
      await p.fill('#f-reg-url', 'ghcr.example');
      await p.fill('#f-reg-user', 'bot');
      await p.fill('#f-reg-pass', 'reg-token-12');
      await p.fill('#f-reg-ns', 'team');
    },
    text: { provider: 'GHCR', registry_url: 'ghcr.example', username: 'bot', namespace: 'team' },
    secrets: { password: 'reg-token-12' },
  },
  {
    kind: 'wifi',
    fill: async (p) => {
      await p.fill('#f-wifi-ssid', 'Office');
      await p.fill('#f-wifi-pass', 'wifi-pass-13');
      await p.selectOption('#f-wifi-sec', 'wpa3');
      await p.selectOption('#f-wifi-hidden', 'true');
    },
    text: { ssid: 'Office', security: 'wpa3', hidden: 'true' },
    secrets: { password: 'wifi-pass-13' },
  },
  {
    kind: 'authenticator',
    fill: async (p) => {
      await p.fill('#f-totp-account', 'ann@example');
      await p.fill('#f-totp-secret', 'JBSWY3DPEHPK3PXP');
    },
    text: { account_name: 'ann@example', algorithm: 'SHA1', digits: '6', period: '30' },
    secrets: { secret: 'JBSWY3DPEHPK3PXP' },
  },
];

describe('items through their forms', () => {
  it('makes an item of every kind that reads back over curl, and photographs each detail and editor', async () => {
    const { context, page, consoleErrors } = await openPage(browser);
    const refused = new Set();
    page.on('response', (r) => {
      if (r.url().includes('/__zorv/invoke') && r.status() !== 200) refused.add(JSON.parse(r.request().postData() ?? '{}').cmd);
    });
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      for (const form of FORMS) {
        await newItem(page, form.kind);
        await form.fill(page);
        await snap(page, `editor-new-${form.kind}`);
        const id = await createAndOpen(page, `A ${form.kind}`);
        assert.match(id, /^[0-9a-f]{32}$/, form.kind);
        await snap(page, `detail-${form.kind}`);

        const stored = curlInvoke('get_item', { id });
        assert.equal(stored.meta.kind, form.kind);
        assert.equal(stored.meta.title, `A ${form.kind}`);
        const text = textFields(stored);
        for (const [name, value] of Object.entries(form.text)) assert.equal(text[name], value, `${form.kind} ${name}`);
        for (const [name, value] of Object.entries(form.secrets)) {
          assert.equal(curlInvoke('reveal_field', { itemId: id, field: name, branch: null }).value, value, `${form.kind} ${name}`);
        }
        await assertNoSecret(page, Object.values(form.secrets), `${form.kind} after saving`);

        await button(page, 'Edit').click();
        await page.waitForSelector('.editor');
        await snap(page, `editor-edit-${form.kind}`);
        await button(page, 'Cancel').click();
      }
      // Commands of other screens this shell does not serve yet (health, menu, updates) are not this test's.
      const ITEM_COMMANDS = ['list_items', 'get_item', 'create_item', 'update_item', 'estimate_password_strength', 'generate_secret'];
      assert.deepEqual([...refused].filter((c) => ITEM_COMMANDS.includes(c)), []);
      assert.deepEqual(consoleErrors.filter((e) => !e.startsWith('Failed to load resource')), []);
    } finally {
      await context.close();
    }
  });
});

/** A fresh page on the unlocked vault, its clock under the test's hand. */
async function unlockedPage() {
  const opened = await openPage(browser);
  await opened.page.clock.install();
  await opened.page.goto(shell.pageUrl());
  await waitPhase(opened.page, 'unlocked');
  return opened;
}

async function openItem(page, id) {
  const row = `.item-row[data-item-id="${id}"] .item-row__select`;
  // The list draws only the rows in view: scroll it, as a user would, until this one is drawn.
  await page.waitForSelector('.item-row');
  await page.evaluate(async (sel) => {
    const list = document.querySelector('.item-list');
    for (let top = 0; !document.querySelector(sel) && top < list.scrollHeight; top += list.clientHeight / 2) {
      list.scrollTop = top;
      await new Promise((r) => setTimeout(r, 20));
    }
  }, row);
  await page.click(row);
  await page.waitForSelector('.pane .fields');
}

/** The value is shown inside [data-secret] and nowhere else in the page. */
async function shownOnlyAsSecret(page, value) {
  return page.evaluate((v) => {
    const inSecret = [...document.querySelectorAll('[data-secret]')].some((e) => e.textContent.includes(v));
    const clone = document.documentElement.cloneNode(true);
    for (const e of clone.querySelectorAll('[data-secret]')) e.remove();
    const inputs = [...document.querySelectorAll('input, textarea')].some((e) => e.value.includes(v));
    return inSecret && !clone.outerHTML.includes(v) && !inputs;
  }, value);
}

const secretRow = (page, field) => page.locator(`.srow[data-field="${field}"]`);

function recordDrafts(page) {
  const drafts = [];
  page.on('request', (r) => {
    if (!r.url().includes('/__zorv/invoke')) return;
    const body = JSON.parse(r.postData() ?? '{}');
    if (body.cmd === 'update_item' || body.cmd === 'create_item') drafts.push(body);
  });
  return drafts;
}

describe('secrets on the page', () => {
  const PASSWORD_VALUE = 'Reveal-me-77!';
  let loginId;
  before(() => {
    loginId = curlInvoke('create_item', {
      draft: {
        kind: 'login',
        title: 'Reveal target',
        tags: [],
        fields: [
          { kind: 'text', name: 'username', value: 'ann' },
          { kind: 'secret', name: 'password', value: PASSWORD_VALUE },
        ],
      },
    }).id;
  });

  it('shows a revealed value only in its row for 30 seconds, and nowhere after cancel, save, lock or a hand-off', async () => {
    const { context, page } = await unlockedPage();
    const drafts = recordDrafts(page);
    try {
      await openItem(page, loginId);
      await button(secretRow(page, 'password'), 'REVEAL').click();
      await page.waitForSelector('.srow[data-field="password"] [data-secret]');
      // The installed page clock runs on in real time: it stops here, so that the checks and the
      // screenshot (seconds on a loaded machine) do not count towards the 30.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
      assert.ok(await shownOnlyAsSecret(page, PASSWORD_VALUE));
      assert.ok(!JSON.stringify(await storeOf(page)).includes(PASSWORD_VALUE));
      await snap(page, 'detail-login-revealed');
      await page.clock.runFor(27_000);
      assert.ok(await shownOnlyAsSecret(page, PASSWORD_VALUE), 'still shown before 30 s');
      await page.clock.runFor(4_000);
      await page.waitForSelector('.srow[data-field="password"] [data-secret-mask]');
      await assertNoSecret(page, [PASSWORD_VALUE], 'after the reveal ended');
      await page.clock.resume();

      // A typed replacement is gone after Cancel.
      await button(page, 'Edit').click();
      await button(page, 'Replace').first().click();
      await page.fill('#f-password', 'Typed-new-88');
      await button(page, 'Cancel').click();
      await page.waitForSelector('.pane .fields');
      await assertNoSecret(page, ['Typed-new-88', PASSWORD_VALUE], 'after cancelling an edit');

      // Changing only the title keeps the secret by reference.
      await button(page, 'Edit').click();
      await page.fill('#editor-title', 'Reveal target renamed');
      await button(page, 'Save').click();
      await page.waitForFunction(() => document.querySelector('.pane .hud-title')?.textContent === 'Reveal target renamed');
      const update = drafts.find((d) => d.cmd === 'update_item');
      assert.deepEqual(update.args.draft.fields, [
        { name: 'username', kind: 'text', value: 'ann' },
        { name: 'password', kind: 'secret', keep: true },
      ]);
      assert.equal(curlInvoke('reveal_field', { itemId: loginId, field: 'password', branch: null }).value, PASSWORD_VALUE);
      await button(secretRow(page, 'password'), 'REVEAL').click();
      await page.waitForFunction(
        (v) => document.querySelector('.srow[data-field="password"] [data-secret]')?.textContent === v,
        PASSWORD_VALUE,
      );
      await assertNoSecret(page, ['Typed-new-88'], 'after saving');

      // The generator's hand-off: the revealed value is dropped, the new value sits only in the composer.
      await page.keyboard.press('Control+g');
      await page.waitForSelector('[role="dialog"] .gen--hud output[data-secret]:not(:empty)');
      await page.waitForFunction(() => !/—|Drawing/.test(document.querySelector('.gen--hud .gen__value')?.textContent ?? '—'));
      await snap(page, 'generator-hud');
      const generated = (await page.textContent('.gen--hud .gen__value')).trim();
      await button(page, 'SAVE AS NEW SECRET').click();
      await page.waitForSelector('.editor[data-kind="login"]');
      assert.equal(await page.inputValue('#f-password'), generated);
      await assertNoSecret(page, [PASSWORD_VALUE], 'after SAVE AS NEW SECRET');
      await button(page, 'Cancel').click();
      await assertNoSecret(page, [PASSWORD_VALUE, generated], 'after the composition was cancelled');

      // A lock drops a shown value.
      await openItem(page, loginId);
      await button(secretRow(page, 'password'), 'REVEAL').click();
      await page.waitForSelector('.srow[data-field="password"] [data-secret]');
      await button(page, 'Lock').click();
      await waitPhase(page, 'locked');
      await assertNoSecret(page, [PASSWORD_VALUE], 'after a lock');
    } finally {
      await context.close();
      await shell.invoke('open_vault', { password: PASSWORD });
    }
  });

  it('gives a revealed value the width of its row, beside a ring and buttons that stay in view', async () => {
    const LONG_VALUE = 'Kq7-' + 'x2Vb9Lm4Tz8Rw1Yc6Nd3Hf5Gj0Sp'.repeat(4);
    const longId = curlInvoke('create_item', {
      draft: { kind: 'login', title: 'Long secret', tags: [], fields: [{ kind: 'secret', name: 'password', value: LONG_VALUE }] },
    }).id;
    const { context, page } = await unlockedPage();
    try {
      // The window's minimum width and its default one.
      for (const [width, id, value, name] of [
        [1024, loginId, PASSWORD_VALUE, 'detail-login-revealed-narrow'],
        [1100, longId, LONG_VALUE, 'detail-login-revealed-long'],
        [1024, longId, LONG_VALUE, null],
      ]) {
        await page.setViewportSize({ width, height: 720 });
        await openItem(page, id);
        // The same item opened again may still show its value from the last width: reveal it afresh.
        await secretRow(page, 'password').getByRole('button', { name: /^(RE-)?REVEAL$/ }).click();
        await page.waitForFunction(
          (v) => document.querySelector('.srow[data-field="password"] [data-secret]')?.textContent === v,
          value,
        );
        const layout = await page.evaluate(() => {
          const row = document.querySelector('.srow[data-field="password"]');
          const box = row.querySelector('.srow__value');
          const outer = row.getBoundingClientRect();
          const inRow = (e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && r.left >= outer.left - 1 && r.right <= outer.right + 1 && r.bottom <= innerHeight;
          };
          return {
            cut: box.scrollWidth > box.clientWidth + 1 || box.scrollHeight > box.clientHeight + 1,
            marked: row.querySelector('.srow__more') !== null,
            share: box.getBoundingClientRect().width / outer.width,
            controls: [row.querySelector('[role="timer"]'), ...row.querySelectorAll('button')].map(inRow),
          };
        });
        assert.deepEqual(layout.controls, [true, true, true], `${width}px: the ring and both buttons in the row`);
        assert.ok(!layout.cut && !layout.marked, `${width}px: the value is cut`);
        assert.ok(layout.share > 0.9, `${width}px: the value has ${Math.round(layout.share * 100)} % of the row`);
        if (name) await snap(page, name);
      }
    } finally {
      await context.close();
    }
  });

  it('copies through the program and keeps the notice until the program clears the clipboard', async () => {
    const { context, page } = await unlockedPage();
    // The core's clock stands still in real time, so the 45 s clear comes due only when the test moves
    // it, however long the copy and the checks take.
    await shell.control('clock/hold', { held: true });
    try {
      // At the window's minimum width the notice shares the label's line only where it fits beside it.
      await page.setViewportSize({ width: 1024, height: 720 });
      await openItem(page, loginId);
      await button(secretRow(page, 'password'), 'COPY').click();
      await page.waitForSelector('text=Copied — clears in 45s');
      const overlap = await page.evaluate(() => {
        const row = document.querySelector('.srow[data-field="password"]');
        // The text's own extent: a label squeezed into a narrow box draws its letters past the box.
        const [a, b] = ['.srow__label', '.srow__copied'].map((s) => {
          const range = document.createRange();
          range.selectNodeContents(row.querySelector(s));
          return range.getBoundingClientRect();
        });
        return Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) *
          Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
      });
      assert.equal(overlap, 0, 'the notice lies over the label');
      await snap(page, 'detail-copied-narrow');
      const clip = await clipboard();
      assert.equal(clip.text, PASSWORD_VALUE);
      assert.equal(clip.concealed, true);
      await shell.control('clock/advance', { secs: 44 });
      await page.clock.runFor(2_000);
      assert.equal(await page.locator('text=Copied — clears in 45s').count(), 1);
      await shell.control('clock/advance', { secs: 1 });
      await page.waitForSelector('text=Copied — clears in 45s', { state: 'detached' });
      assert.notEqual((await clipboard()).text, PASSWORD_VALUE);
    } finally {
      await shell.control('clock/hold', { held: false });
      await context.close();
    }
  });

  it('hides a revealed card number when the CVC is revealed', async () => {
    const id = curlInvoke('create_item', {
      draft: {
        kind: 'credit_card',
        title: 'Card',
        tags: [],
        fields: [
          { kind: 'secret', name: 'card_number', value: '5555555555554444' },
          { kind: 'text', name: 'card_last4', value: '4444' },
          { kind: 'text', name: 'expiry_month', value: '3' },
          { kind: 'text', name: 'expiry_year', value: String(YEAR) },
          { kind: 'secret', name: 'cvc', value: '321' },
        ],
      },
    }).id;
    const { context, page } = await unlockedPage();
    try {
      await openItem(page, id);
      assert.equal((await secretRow(page, 'card_number').locator('[data-secret-mask]').textContent()).trim(), '•••• 4444');
      await button(secretRow(page, 'card_number'), 'REVEAL').click();
      await page.waitForSelector('.srow[data-field="card_number"] [data-secret]');
      await button(secretRow(page, 'cvc'), 'REVEAL').click();
      await page.waitForSelector('.srow[data-field="cvc"] [data-secret]');
      await page.waitForSelector('.srow[data-field="card_number"] [data-secret-mask]');
      await assertNoSecret(page, ['5555555555554444'], 'after the CVC was revealed');
    } finally {
      await context.close();
    }
  });

  it('edits a card imported with an expiry that has passed, and refuses a changed expiry in the past', async () => {
    // An import is how such a card reaches the vault: a new card with a past expiry is refused.
    const file = join(dirname(shell.vault), 'expired-card.json');
    writeFileSync(file, JSON.stringify({ items: [{ type: 3, name: 'Expired Visa', card: {
      cardholderName: 'Ann', number: '4111111111111111', expMonth: '5', expYear: '2019', code: '123' } }] }));
    await shell.control('open-panel', { answers: [file] });
    const preview = curlInvoke('parse_import_preview', { format: 'bitwarden', password: null, withKeyfile: false, reuseFile: false });
    assert.equal(curlInvoke('execute_import', { previewId: preview.preview_id, resolution: { duplicates: 'skip' } }).added, 1);
    const id = curlInvoke('list_items').find((i) => i.title === 'Expired Visa').id;
    const { context, page } = await unlockedPage();
    const drafts = recordDrafts(page);
    try {
      await openItem(page, id);
      await button(page, 'Edit').click();
      await page.fill('#editor-title', 'Expired Visa renamed');
      await button(page, 'Save').click();
      await page.waitForFunction(() => document.querySelector('.pane .hud-title')?.textContent === 'Expired Visa renamed');
      const detail = curlInvoke('get_item', { id });
      assert.equal(detail.meta.title, 'Expired Visa renamed');
      assert.deepEqual([textFields(detail).expiry_month, textFields(detail).expiry_year], ['5', '2019']);

      await button(page, 'Edit').click();
      await page.fill('#f-exp-y', '2018');
      const sent = drafts.length;
      await button(page, 'Save').click();
      await page.getByText('Expiry must be a month 1–12 and a year that has not passed.').waitFor();
      assert.equal(drafts.length, sent, 'nothing was sent');
      await button(page, 'Cancel').click();
      assert.equal(textFields(curlInvoke('get_item', { id })).expiry_year, '2019');
    } finally {
      await context.close();
    }
  });

  it('burns code 3 and un-burns it', async () => {
    const codes = ['aaaa-1111', 'bbbb-2222', 'cccc-3333', 'dddd-4444'];
    const id = curlInvoke('create_item', {
      draft: {
        kind: 'two_factor_codes',
        title: 'Codes',
        tags: [],
        fields: [{ kind: 'text', name: 'used', value: '' }, ...codes.map((c, i) => ({ kind: 'secret', name: `0${i + 1}`, value: c }))],
      },
    }).id;
    const used = () => textFields(curlInvoke('get_item', { id })).used;
    const { context, page } = await unlockedPage();
    try {
      await openItem(page, id);
      await page.waitForSelector('.cell[data-cell="3"]');
      await button(page.locator('.cell[data-cell="2"]'), 'BURN').click();
      await page.waitForSelector('.cell.burned[data-cell="2"]');
      assert.equal(used(), '3');
      await snap(page, 'detail-two_factor_codes-burned');
      await button(page.locator('.cell[data-cell="2"]'), 'BURNED / USED').click();
      await page.waitForSelector('.cell[data-cell="2"]:not(.burned)');
      assert.equal(used(), '');
      assert.deepEqual(
        codes.map((_, i) => curlInvoke('reveal_cell', { itemId: id, index: i }).value),
        codes,
      );
    } finally {
      await context.close();
    }
  });

  it('makes an authenticator from a pasted otpauth URI whose code matches oathtool', async () => {
    const SECRET = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
    const { context, page } = await unlockedPage();
    try {
      await newItem(page, 'authenticator');
      await page.focus('#f-totp-secret');
      await page.evaluate((uri) => {
        const data = new DataTransfer();
        data.setData('text/plain', uri);
        document.querySelector('#f-totp-secret').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, `otpauth://totp/ACME%20Co:ann@example?secret=${SECRET.toLowerCase()}&issuer=ACME`);
      await page.waitForSelector('details[open]');
      assert.equal(await page.inputValue('#editor-title'), 'ACME (ann@example)');
      assert.equal(await page.inputValue('#f-totp-issuer'), 'ACME');
      assert.ok(await page.isDisabled('#f-totp-issuer'));
      await snap(page, 'editor-authenticator-parsed');
      await button(page, 'Create item').click();
      await page.waitForSelector('.totp');
      await button(page.locator('.totp'), 'REVEAL').click();
      await page.waitForSelector('.totp [data-secret]');
      const shown = (await page.textContent('.totp [data-secret]')).replace(/\s/g, '');
      const now = Math.floor(Date.now() / 1000);
      const expected = [now, now - 5].map((t) =>
        execFileSync('oathtool', ['--totp', '-b', '-N', `@${t}`, SECRET]).toString().trim(),
      );
      assert.ok(expected.includes(shown), `${shown} not in ${expected}`);
      await snap(page, 'detail-authenticator-revealed');
    } finally {
      await context.close();
    }
  });
});

describe('environment editing', () => {
  it('keeps every stored value through raw mode and back, and photographs both modes', async () => {
    const values = { DB_URL: 'postgres://u:p@db/app', TOKEN: 'tok "quoted" $x', PROD_URL: 'postgres://prod' };
    const id = curlInvoke('create_item', {
      draft: {
        kind: 'env',
        title: 'App env',
        tags: [],
        fields: [
          { kind: 'text', name: 'notes', value: 'shared notes' },
          { kind: 'secret', name: 'DB_URL', value: values.DB_URL },
          { kind: 'secret', name: 'TOKEN', value: values.TOKEN },
          { kind: 'secret', name: 'DB_URL', value: values.PROD_URL, branch: 'prod' },
        ],
      },
    }).id;
    const { context, page } = await unlockedPage();
    const drafts = recordDrafts(page);
    try {
      await openItem(page, id);
      assert.deepEqual(await page.$$eval('.fields__tabs [role="tab"]', (t) => t.map((e) => e.textContent.trim())), ['default', 'prod']);
      await button(page, 'Edit').click();
      await page.waitForSelector('.envedit');
      await snap(page, 'editor-env-matrix');
      await button(page, 'RAW .ENV').click();
      const raw = await page.inputValue('textarea[aria-label="Raw .env"]');
      assert.equal(raw, '# shared notes\n\nDB_URL="••••••••••••"\nTOKEN="••••••••••••"\n');
      await snap(page, 'editor-env-raw');
      await page.selectOption('select[aria-label="Environment"]', 'prod').catch(() => {});
      await button(page, 'RAW .ENV').click();
      await page.waitForSelector('#env-notes');
      await button(page, 'Save').click();
      await page.waitForSelector('.pane .fields');
      const update = drafts.find((d) => d.cmd === 'update_item');
      assert.ok(update, 'an update was sent');
      assert.ok(update.args.draft.fields.filter((f) => f.kind === 'secret').every((f) => f.keep === true && !('value' in f)));
      assert.equal(curlInvoke('reveal_field', { itemId: id, field: 'DB_URL', branch: null }).value, values.DB_URL);
      assert.equal(curlInvoke('reveal_field', { itemId: id, field: 'TOKEN', branch: null }).value, values.TOKEN);
      assert.equal(curlInvoke('reveal_field', { itemId: id, field: 'DB_URL', branch: 'prod' }).value, values.PROD_URL);
    } finally {
      await context.close();
    }
  });

  it('raw mode never stores the mask: kept values survive edits of their lines, a leftover mask is refused', async () => {
    const values = { DB_URL: 'postgres://kept@db/app', TOKEN: 'kept-token' };
    const id = curlInvoke('create_item', {
      draft: {
        kind: 'env',
        title: 'Raw edits',
        tags: [],
        fields: Object.entries(values).map(([name, value]) => ({ kind: 'secret', name, value })),
      },
    }).id;
    const { context, page } = await unlockedPage();
    const drafts = recordDrafts(page);
    const area = 'textarea[aria-label="Raw .env"]';
    // Puts the caret right after the first `text` of the raw view and presses the keys there.
    const keysAfter = async (text, ...keys) => {
      await page.$eval(area, (el, t) => {
        el.focus();
        const at = el.value.indexOf(t) + t.length;
        el.setSelectionRange(at, at);
      }, text);
      for (const key of keys) {
        if (key.length === 1 && !/^[A-Za-z0-9]$/.test(key)) await page.keyboard.insertText(key);
        else await page.keyboard.press(key);
      }
    };
    try {
      await openItem(page, id);
      await button(page, 'Edit').click();
      await button(page, 'RAW .ENV').click();
      assert.equal(await page.inputValue(area), 'DB_URL="••••••••••••"\nTOKEN="••••••••••••"\n');
      // A dot deleted, a typo in the name and mended, a dot deleted and undone.
      await keysAfter('DB_URL="•', 'Backspace');
      await keysAfter('DB_UR', 'Backspace', 'R');
      await keysAfter('TOKEN="•', 'Backspace');
      await page.keyboard.press('Control+z');
      await keysAfter('TOKEN', 'Backspace', 'Backspace', 'E', 'N');
      await snap(page, 'editor-env-raw-edited');
      await button(page, 'Save').click();
      await page.waitForSelector('.pane .fields');
      const update = drafts.findLast((d) => d.cmd === 'update_item');
      assert.deepEqual(update.args.draft.fields, [
        { name: 'DB_URL', kind: 'secret', keep: true },
        { name: 'TOKEN', kind: 'secret', keep: true },
      ]);
      for (const [name, value] of Object.entries(values)) {
        assert.equal(curlInvoke('reveal_field', { itemId: id, field: name, branch: null }).value, value);
      }

      // A mask left under a name that was never stored is not saved as the value.
      await button(page, 'Edit').click();
      await button(page, 'RAW .ENV').click();
      await keysAfter('TOKEN', 'Backspace', 'Backspace', 'Backspace', 'Backspace', 'Backspace', 'K', 'E', 'Y');
      const sent = drafts.length;
      await button(page, 'Save').click();
      await page.getByText('"KEY" holds only the dots that stand for a hidden value. Show the stored value, or type a new one.').waitFor();
      assert.equal(drafts.length, sent);
      await button(page, 'Cancel').click();
      assert.equal(curlInvoke('reveal_field', { itemId: id, field: 'TOKEN', branch: null }).value, values.TOKEN);
    } finally {
      await context.close();
    }
  });

  it('says which names a .env copy leaves out, in the detail and in the editor', async () => {
    const id = curlInvoke('create_item', {
      draft: {
        kind: 'env',
        title: 'Odd names',
        tags: [],
        fields: [
          { kind: 'secret', name: 'GOOD', value: 'g' },
          { kind: 'secret', name: 'my-var', value: 'm' },
          { kind: 'secret', name: '1X', value: 'x' },
          { kind: 'secret', name: 'ONLY_PROD', value: 'p', branch: 'prod' },
        ],
      },
    }).id;
    const { context, page } = await unlockedPage();
    const note = 'Left out of a .env copy: "my-var", "1X" are not variable names a .env file can hold.';
    try {
      await openItem(page, id);
      assert.equal(await page.textContent('.fields__left-out'), note);
      await button(page, 'COPY AS .ENV').click();
      await page.waitForSelector('text=COPIED');
      assert.equal((await clipboard()).text, 'GOOD=g\n');
      await snap(page, 'detail-env-left-out');
      // Another environment without such names says nothing.
      await page.getByRole('tab', { name: 'prod' }).click();
      assert.equal(await page.locator('.fields__left-out').count(), 0);
      await page.getByRole('tab', { name: 'default' }).click();
      await button(page, 'Edit').click();
      assert.equal(await page.textContent('.envedit__left-out'), note);
      await button(page, 'Cancel').click();
    } finally {
      await context.close();
    }
  });

  it('copies a new item\'s variables with the same bytes the program renders', async () => {
    const { context, page } = await unlockedPage();
    try {
      await newItem(page, 'env');
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.setData('text/plain', 'export A_KEY="a b"\nB_KEY=$(id)\n');
        document.querySelector('.envedit').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await page.waitForFunction(() => document.querySelector('#editor-title')?.value === 'Imported .env (2 variables)');
      await button(page, 'COPY AS .ENV').click();
      await page.waitForSelector('text=COPIED');
      const pageCopy = (await clipboard()).text;
      await button(page, 'Create item').click();
      await page.waitForSelector('.pane .fields');
      const id = (await storeOf(page)).selectedId;
      curlInvoke('copy_env', { itemId: id, branch: null });
      assert.equal(pageCopy, (await clipboard()).text);
      assert.equal(pageCopy, 'A_KEY="a b"\nB_KEY="\\$(id)"\n');
    } finally {
      await context.close();
    }
  });
});

describe('the key generator', () => {
  it('shows the workbench and a drawer, and puts a drawn value into the field', async () => {
    const { context, page } = await unlockedPage();
    try {
      await newItem(page, 'login');
      await button(page, 'GEN').click();
      await page.waitForSelector('.gen--drawer');
      assert.equal(await button(page, 'SAVE AS NEW SECRET').count(), 0);
      await page.waitForFunction(() => !/—|Drawing/.test(document.querySelector('.gen--drawer .gen__value')?.textContent ?? '—'));
      await snap(page, 'generator-drawer');
      const value = (await page.textContent('.gen--drawer .gen__value')).trim();
      await button(page, 'USE VALUE').click();
      assert.equal(await page.inputValue('#f-password'), value);
      assert.equal(await page.locator('.gen--drawer').count(), 0);
      await button(page, 'Cancel').click();

      await page.getByRole('button', { name: 'Key Generator' }).click();
      await page.waitForSelector('.gen--workbench');
      await page.waitForFunction(() => !/—|Drawing/.test(document.querySelector('.gen--workbench .gen__value')?.textContent ?? '—'));
      assert.equal(await page.textContent('.gen--workbench .gen__entropy p'), 'ENTROPY: 204.6 BITS // QUALITY: MAXIMUM CRITICAL GRADE');
      await snap(page, 'generator-workbench');
    } finally {
      await context.close();
    }
  });

  it('in passphrase mode acts on nothing: no password drawn before can be copied or saved', async () => {
    const { context, page } = await unlockedPage();
    const sent = [];
    page.on('request', (r) => {
      if (r.url().includes('/__zorv/invoke')) sent.push(JSON.parse(r.postData() ?? '{}').cmd);
    });
    try {
      await page.keyboard.press('Control+g');
      const hud = page.locator('.gen--hud');
      await page.waitForFunction(() => !/—|Drawing/.test(document.querySelector('.gen--hud .gen__value')?.textContent ?? '—'));
      const drawn = (await hud.locator('.gen__value').textContent()).trim();
      // Announced as unavailable, the tab still opens its panel.
      await hud.getByRole('tab', { name: 'PASSPHRASE' }).dispatchEvent('click');
      assert.equal((await hud.locator('.gen__value').textContent()).trim(), 'Diceware is not yet available.');
      assert.equal(await hud.locator('.gen__entropy p').textContent(), 'ENTROPY: 0.0 BITS // QUALITY: INSUFFICIENT');
      await snap(page, 'generator-passphrase');
      const actions = [hud.getByRole('button', { name: 'COPY', exact: true }), hud.getByRole('button', { name: 'COPY TO CLIPBOARD' }), hud.getByRole('button', { name: 'SAVE AS NEW SECRET' })];
      for (const action of actions) {
        assert.equal(await action.isDisabled(), true);
        await action.dispatchEvent('click');
      }
      await page.keyboard.press('Enter');
      assert.equal(sent.filter((c) => c === 'copy_generated').length, 0);
      assert.notEqual((await clipboard()).text, drawn);
      assert.equal((await storeOf(page)).creating, null);
      assert.equal(await page.evaluate((v) => document.documentElement.outerHTML.includes(v), drawn), false);
    } finally {
      await context.close();
    }
  });
});
