// Every screen's main actions in view and clickable with nothing scrolled, in Debian's Chromium against
// zorv-headless, at the page's viewport in the desktop window at its default size (1100 × 720 less the
// menu bar, as the window tests measure it) and at 1280 × 800 likewise, in a dark and a light theme, at
// the default text size; and at the smaller size, in both themes, with the largest text.
// An action passes when its box lies inside the viewport and inside every pane that clips it, an action
// of the window's body reaches under none of the window's bars, and the points at its centre and just
// inside the middle of each edge hit it; where clicking it is harmless it is then clicked there, with
// the mouse, so that nothing scrolls it into view first. Each screen is photographed under
// <build>/screens/layout/.
//
// The browser speaks Brazilian Portuguese, which writes a date and time longer than most languages do
// ("1 de dez. de 2026, 03:05"), so that the vault's dates take what room they can.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { cardWords } from './cards.mjs';
import { BUILD_DIR, PASSWORD, launchBrowser, startShell, waitPhase } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens', 'layout');
mkdirSync(SCREENS, { recursive: true });
const WINDOW = JSON.parse(readFileSync(new URL('./window-viewport.json', import.meta.url), 'utf8'));
const MENU_BAR = WINDOW.window.height - WINDOW.page.height;
const SIZES = [
  { width: WINDOW.page.width, height: WINDOW.page.height },
  { width: 1280, height: 800 - MENU_BAR },
];
const THEMES = [
  { id: 'mint', className: null },
  { id: 'ivory', className: 'hud-ivory' },
];
const TEXT_SIZES = {
  medium: { id: 'medium', className: null },
  largest: { id: 'extra_large', className: 'type-extra-large' },
};
// The largest text at the smaller size only: the larger one has more room each way.
const PASSES = [
  ...SIZES.flatMap((size) => THEMES.map((theme) => ({ size, theme, textSize: TEXT_SIZES.medium }))),
  ...THEMES.map((theme) => ({ size: SIZES[0], theme, textSize: TEXT_SIZES.largest })),
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = (name, value) => ({ kind: 'text', name, value });
const secret = (name, value) => ({ kind: 'secret', name, value });

// One item of each kind, its fields full, so that each editor opens as long as it gets.
const ITEMS = [
  ['login', [text('username', 'ann'), secret('password', 'pw-1'), text('url', 'https://example.test'), secret('totp', 'JBSWY3DPEHPK3PXP')]],
  ['api_key', [secret('token', 't-1'), text('provider', 'github'), text('environment', 'PRODUCTION'), text('expires', '2030-01-01')]],
  ['ssh_key', [text('type', 'ed25519'), text('public_key', 'ssh-ed25519 AAAA ann@host'), secret('private_key', 'key')]],
  ['gpg_key', [text('type', 'ed25519'), text('public_key', 'pub'), secret('private_key', 'key')]],
  ['note', [text('body', 'A note\nof two lines')]],
  ['two_factor_codes', Array.from({ length: 10 }, (_, i) => secret(`code_${String(i + 1).padStart(2, '0')}`, `code-${i}`))],
  ['env', [text('notes', 'shared'), secret('API_URL', 'https://api'), secret('TOKEN', 'x'), { ...secret('API_URL', 'https://prod'), branch: 'prod' }]],
  ['credit_card', [
    text('cardholder_name', 'Ann Example'), secret('card_number', '4111 1111 1111 1111'), secret('cvc', '737'),
    text('expiry_month', '7'), text('expiry_year', '2099'), text('issuer', 'Visa'),
  ]],
  ['database', [
    text('dialect', 'postgresql'), text('host', 'db.local'), text('port', '5432'), text('username', 'app'),
    secret('password', 'db'), text('database', 'main'), text('tls_mode', 'require'),
  ]],
  ['email_smtp', [
    text('account_name', 'Mail'), text('provider', 'Custom'), text('incoming_server', 'imap.example'),
    text('incoming_port', '993'), text('incoming_security', 'ssl_tls'), text('outgoing_server', 'smtp.example'),
    text('outgoing_port', '587'), text('outgoing_security', 'starttls'), text('username', 'ann'), secret('password', 'm'),
  ]],
  ['vpn', [
    text('provider', 'WireGuard'), text('protocol', 'wireguard'), text('endpoint', 'vpn.example'), text('port', '51820'),
    text('config', '[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = vpn.example:51820'), secret('private_key', 'k'),
  ]],
  ['registry', [text('provider', 'GHCR'), text('registry_url', 'ghcr.io'), text('username', 'ann'), secret('password', 'r'), text('namespace', 'ann')]],
  ['wifi', [text('ssid', 'Home'), text('security', 'wpa2'), secret('password', 'wifi-secret')]],
  ['authenticator', [secret('secret', 'JBSWY3DPEHPK3PXP'), text('issuer', 'Example'), text('account', 'ann@example.test')]],
];
// Two pages of tags, the second not full, and how many rows of a page the sidebar shows at least.
const TAG_ROWS_SHOWN = 3;
const TAGS = Array.from({ length: 14 }, (_, i) => `tag-${String(i + 1).padStart(2, '0')}`);
const RELEASES = Array.from({ length: 6 }, (_, i) => ({
  version: `1.0.${9 - i}`,
  date: `2026-0${i + 1}-15`,
  sections: [
    { title: 'Added', items: ['A clearer lock screen', 'Faster unlock on slow disks', 'Import from one more format'] },
    { title: 'Fixed', items: ['The list keeps its place after a save', 'Tags sort as typed'] },
  ],
}));

/**
 * What keeps `el` from being seen and clicked where it is, once every pane is scrolled back to its start
 * unless `asScrolled` (none: []). Runs in the page.
 */
function obstacles(el, asScrolled = false) {
  if (!asScrolled) {
    for (const e of document.querySelectorAll('*')) {
      if (e.scrollTop !== 0) e.scrollTop = 0;
      if (e.scrollLeft !== 0) e.scrollLeft = 0;
    }
    window.scrollTo(0, 0);
  }
  const name = (e) =>
    e ? `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${[...e.classList].map((c) => `.${c}`).join('')}` : 'nothing';
  const box = (r) => `[${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}]`;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return ['not drawn'];
  const found = [];
  const within = (c, what) => {
    if (r.left < c.left - 0.5 || r.top < c.top - 0.5 || r.right > c.right + 0.5 || r.bottom > c.bottom + 0.5) {
      found.push(`${box(r)} outside ${what} ${box(c)}`);
    }
  };
  within({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }, 'the viewport');
  // The panes that clip it: each ancestor that does not show its overflow, up to a fixed layer.
  for (let node = el; node && node !== document.body; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (node !== el && (style.overflowX !== 'visible' || style.overflowY !== 'visible')) {
      const b = node.getBoundingClientRect();
      const left = b.left + node.clientLeft;
      const top = b.top + node.clientTop;
      within({ left, top, right: left + node.clientWidth, bottom: top + node.clientHeight }, name(node));
    }
    if (style.position === 'fixed') break;
  }
  // The window's bars frame its body: an action of the body that reaches under one is cut by it, even
  // where no pane between them clips it.
  if (el.closest('.shell__body')) {
    for (const bar of document.querySelectorAll('.shell__telemetry, .shell__command, footer.status')) {
      const b = bar.getBoundingClientRect();
      const under = Math.min(r.bottom, b.bottom) - Math.max(r.top, b.top);
      if (under > 0.5 && r.left < b.right && r.right > b.left) found.push(`${box(r)} ${Math.round(under)} px under ${name(bar)} ${box(b)}`);
    }
  }
  // Its centre, and a point just inside the middle of each edge: something over a part of it (a bar over
  // its lower half, say) is found even where its centre is clear.
  const inset = Math.min(2, r.width / 4, r.height / 4);
  const points = [
    ['centre', r.left + r.width / 2, r.top + r.height / 2],
    ['top', r.left + r.width / 2, r.top + inset],
    ['bottom', r.left + r.width / 2, r.bottom - inset],
    ['left', r.left + inset, r.top + r.height / 2],
    ['right', r.right - inset, r.top + r.height / 2],
  ];
  for (const [where, x, y] of points) {
    const hit = document.elementFromPoint(x, y);
    if (hit === null) found.push(`its ${where} is outside the window`);
    else if (hit !== el && !el.contains(hit)) found.push(`${name(hit)} is on top of its ${where}`);
  }
  return found;
}

describe('the main actions of every screen, in view and clickable without scrolling', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const size of SIZES) {
    for (const { theme, textSize } of PASSES.filter((p) => p.size === size)) {
      describe(`${size.width}×${size.height}, ${theme.id}, ${textSize.id} text`, () => {
        const tag = `${size.width}x${size.height}-${theme.id}${textSize === TEXT_SIZES.medium ? '' : `-${textSize.id}`}`;
        let shell;
        let context;
        let page;
        let problems = [];
        let cards = [];

        const snap = (name) => page.screenshot({ path: join(SCREENS, `${tag}-${name}.png`) });

        /**
         * Checks the control (a locator, or the exact name of a button) and, with `click`, clicks its
         * centre. A control that is not there at all fails the test at once.
         */
        async function reach(where, control, { click = false } = {}) {
          const locator = typeof control === 'string' ? page.getByRole('button', { name: control, exact: true }) : control;
          await locator.first().waitFor({ state: 'attached' });
          const count = await locator.count();
          assert.equal(count, 1, `${where}: ${control} is there once`);
          const found = await locator.evaluate(obstacles);
          if (found.length > 0) problems.push(`${where}: ${typeof control === 'string' ? control : locator}: ${found.join('; ')}`);
          if (click) {
            if (found.length > 0) {
              // Reached the way a user cannot, so that the screens after it can still be checked.
              await locator.click();
            } else {
              const b = await locator.boundingBox();
              await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
            }
          }
        }

        // A sidebar row by its label as written (it is drawn in capitals).
        const sidebarRow = (label) => page.locator('.sidebar__row', { has: page.locator('.sidebar__label', { hasText: new RegExp(`^${label}$`) }) });

        const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

        /**
         * The sidebar's tags usable: at least three rows of a page whole in view and the pager with them,
         * the page's last row reached by scrolling the tags, and the same on the second page.
         */
        async function tagsUsable(where) {
          const rows = page.locator('.sidebar [data-tag]');
          const rowsInView = async () => {
            let n = 0;
            for (let i = 0; i < (await rows.count()); i++) if ((await rows.nth(i).evaluate(obstacles)).length === 0) n++;
            return n;
          };
          const atLeast = async (what) => {
            const n = await rowsInView();
            if (n < TAG_ROWS_SHOWN) problems.push(`${where}: ${n} of the ${what} tag rows in view, not ${TAG_ROWS_SHOWN}`);
          };
          await atLeast('first page\'s');
          await reach(where, page.getByRole('button', { name: 'Previous page', exact: true }));
          const last = rows.last();
          await last.evaluate((row) => row.scrollIntoView({ block: 'nearest' }));
          const hidden = await last.evaluate(obstacles, true);
          if (hidden.length > 0) problems.push(`${where}: the last tag row, scrolled to: ${hidden.join('; ')}`);
          await reach(where, page.getByRole('button', { name: 'Next page', exact: true }), { click: true });
          await page.locator(`.sidebar [data-tag="${TAGS.at(-1)}"]`).waitFor();
          await atLeast('second page\'s');
          await page.getByRole('button', { name: 'Previous page', exact: true }).click();
          await page.locator(`.sidebar [data-tag="${TAGS[0]}"]`).waitFor();
        }

        function expectNone() {
          const found = problems;
          problems = [];
          assert.deepEqual(found, []);
        }

        const paintTheme = async () => {
          for (const c of [theme.className, textSize.className]) if (c) await page.evaluate((c) => document.body.classList.add(c), c);
        };

        beforeEach(() => {
          problems = [];
        });
        before(async () => {
          shell = await startShell();
          context = await browser.newContext({ viewport: size, locale: 'pt-BR' });
          page = await context.newPage();
        });
        after(async () => {
          await context?.close();
          await shell?.stop();
        });

        it('creates a vault: each step, each recovery card, and in', async () => {
          await page.goto(shell.pageUrl());
          await waitPhase(page, 'onboarding');
          // No vault holds a look yet: the theme and text size are put on the page as their settings would.
          await paintTheme();
          await page.fill('#create-password', PASSWORD);
          await page.fill('#create-password-confirm', PASSWORD);
          await snap('create-1-password');
          await reach('master key', 'Initialize key', { click: true });
          await page.waitForSelector('[data-step="second"]');
          await snap('create-2-second');
          await reach('second password', 'Enable secondary key');
          await reach('second password', 'Back');
          await reach('second password', 'Skip for now', { click: true });
          await page.waitForSelector('[data-step="threshold"]');
          await snap('create-3-threshold');
          await reach('how many cards', 'Back');
          await reach('how many cards', 'Continue', { click: true });
          await page.waitForSelector('[data-step="shares"]', { timeout: 60_000 });
          cards = [];
          for (let i = 1; i <= 5; i++) {
            await page.waitForSelector(`[data-card-index="${i}"]`);
            cards.push(
              await page.evaluate(() => ({
                words: [...document.querySelectorAll('.card-words .card-word')].map((e) => e.textContent),
                checksum_word: document.querySelector('.card-checksum .card-word').textContent,
              })),
            );
            if (i === 1) await snap('create-4-card');
            await reach(`card ${i}`, page.locator('.card-block'));
            await reach(`card ${i}`, page.getByLabel('I have written this down'), { click: true });
            await reach(`card ${i}`, page.locator('label.hud-check', { hasText: 'I have written this down' }));
            await reach(`card ${i}`, 'Print');
            await reach(`card ${i}`, i === 5 ? 'Confirm' : 'Next', { click: true });
          }
          await page.getByRole('heading', { name: 'Vault online' }).waitFor();
          await reach('vault online', 'Enter vault', { click: true });
          await waitPhase(page, 'unlocked');
          expectNone();
        });

        it('the main window: its bars and every utility of the sidebar, on each surface', async () => {
          for (const [i, [kind, fields]] of ITEMS.entries()) {
            const tags = [TAGS[i % TAGS.length], TAGS[(i + 5) % TAGS.length]];
            await shell.invoke('create_item', { draft: { kind, title: `${kind.replace(/_/g, ' ')} item`, tags, fields } });
          }
          // The item a grant request names.
          await shell.invoke('create_item', { draft: { kind: 'api_key', title: 'work', tags: [], fields: [secret('token', 'w')] } });
          if (theme.className) await shell.invoke('set_phosphor', { phosphor: theme.id });
          if (textSize.className) await shell.invoke('set_text_size', { textSize: textSize.id });
          await page.reload();
          await waitPhase(page, 'unlocked');
          await page.waitForFunction((n) => window.__zorvTest.store().items.length === n, ITEMS.length + 1);
          await page.waitForFunction((t) => window.__zorvTest.store().phosphor === t, theme.id);
          await page.waitForFunction((t) => window.__zorvTest.store().textSize === t, textSize.id);
          // The groups folded, as a new vault shows them: the types' few rows whole above the tags, a
          // page of which is taller than the room left for them.
          assert.equal(await page.locator('.sidebar__folder[aria-expanded="true"]').count(), 0);
          await settle();
          await snap('main-folded');
          for (const row of ['All', 'Credentials', 'Infrastructure', 'Data']) await reach('sidebar, groups folded', sidebarRow(row));
          await tagsUsable('sidebar, groups folded');
          // Every group open: the sidebar as long as it gets.
          await shell.emit('zorv://menu-action', { id: 'expand_groups' });
          await page.waitForFunction(() => document.querySelectorAll('.sidebar__folder[aria-expanded="false"]').length === 0);
          await settle();
          await snap('main');
          for (const name of ['+ New item', 'Settings', 'Lock']) await reach('main window', name);
          // The types scroll their rows; the tags keep theirs.
          await reach('sidebar, groups open', sidebarRow('All'));
          await tagsUsable('sidebar, groups open');
          const utilities = ['Agent requests', 'Key Generator', 'Token Inspector', "Dead-Man's Clipboard", 'File Shredder', 'File Signature Inspector'];
          for (const u of utilities) await reach('sidebar', sidebarRow(u));
          for (const u of utilities) {
            await reach('sidebar', sidebarRow(u), { click: true });
            await settle();
            // The agent pages take the whole body, as the settings do; the tools keep the sidebar.
            if (u === 'Agent requests') {
              await page.waitForSelector('.agent');
              await page.locator('.bar-icon[aria-label^="Agent requests"]').click();
              continue;
            }
            await page.waitForSelector('.shell__tool');
            for (const other of utilities) await reach(`sidebar with ${u} open`, sidebarRow(other));
          }
          expectNone();
        });

        it('the tools and the agent pages', async () => {
          // Opened from the menu: the sidebar's own rows were checked above.
          const open = async (surface) => {
            await shell.emit('zorv://menu-action', { id: `tool_${surface}` });
            await page.waitForSelector(`.shell[data-surface="${surface}"]`);
            await settle();
          };
          await open('generator');
          await page.waitForFunction(() => document.querySelector('.gen__value')?.textContent.trim().length > 8);
          await snap('tool-generator');
          await reach('key generator', 'COPY TO CLIPBOARD', { click: true });
          await reach('key generator', 'SAVE AS NEW SECRET');
          await open('inspector');
          await snap('tool-inspector');
          await reach('token inspector', 'Generate example', { click: true });
          await open('clipboard');
          await page.fill('#dead-mans-text', 'temporary');
          await snap('tool-clipboard');
          await reach("dead-man's clipboard", 'Set Clipboard');
          await open('shredder');
          await snap('tool-shredder');
          await reach('file shredder', page.locator('[data-tool="shredder"] .drop'));
          await reach('file shredder', 'SHRED FILE');
          await open('file_inspector');
          await snap('tool-file-inspector');
          await reach('file signature inspector', page.locator('[data-tool="file_inspector"] .drop'));

          // A request brings the agent's page up by itself.
          await shell.control('grant-request', { scope: 'github:work' });
          await page.waitForSelector('.shell[data-surface="agent"]');
          await page.waitForSelector('.request');
          await snap('agent-requests');
          const request = (name) => page.locator('.request').getByRole('button', { name, exact: true });
          for (const name of ['deny', 'approve']) await reach('grant requests', request(name));
          // A rule, so that the auto-approvals page lists one.
          await reach('grant requests', request('always approve'), { click: true });
          await reach('grant requests', request('confirm always approve'), { click: true });
          await page.waitForSelector('.request', { state: 'detached' });
          const PAGES = { 'Auto-approvals': ['Revoke'], 'Grant log': ['Export CSV', 'Export JSON'] };
          for (const [nav, actions] of Object.entries(PAGES)) {
            await reach('agent pages', page.locator('.agent__nav', { hasText: nav }), { click: true });
            await page.locator('.agent__page').getByRole('button', { name: actions[0], exact: true }).waitFor();
            await snap(`agent-${nav.toLowerCase().replace(/\W+/g, '-')}`);
            for (const action of actions) await reach(nav, page.locator('.agent__page').getByRole('button', { name: action, exact: true }));
          }
          await page.locator('.bar-icon[aria-label^="Agent requests"]').click();
          await page.waitForSelector('.shell[data-surface="vault"]');
          expectNone();
        });

        it('the editor of a new item of each kind, and of each item', async () => {
          await sidebarRow('All').click();
          await page.getByRole('button', { name: '+ New item', exact: true }).click();
          for (const [kind] of ITEMS) {
            await page.selectOption('#editor-kind', kind);
            await settle();
            if (kind === 'login' || kind === 'email_smtp') await snap(`new-${kind}`);
            await reach(`new ${kind}`, 'Create item');
            await reach(`new ${kind}`, 'Cancel');
          }
          await reach('new item', 'Cancel', { click: true });
          for (const [kind] of ITEMS) {
            await page.locator('.item-row', { hasText: `${kind.replace(/_/g, ' ')} item` }).click();
            await page.locator('.pane__actions').getByRole('button', { name: 'Edit', exact: true }).click();
            await page.waitForSelector('form.editor');
            await settle();
            if (kind === 'login' || kind === 'email_smtp' || kind === 'vpn') await snap(`edit-${kind}`);
            await reach(`editing ${kind}`, 'Save', { click: kind === 'note' });
            if (kind !== 'note') await reach(`editing ${kind}`, 'Cancel', { click: true });
            await page.waitForSelector('form.editor', { state: 'detached' });
          }
          // The delete confirmation of the last one.
          await reach('item', page.locator('.pane__actions').getByRole('button', { name: 'Delete', exact: true }), { click: true });
          await page.waitForSelector('[role="dialog"]');
          await snap('dialog-delete');
          await reach('delete dialog', page.getByRole('dialog').getByRole('button', { name: 'Delete', exact: true }));
          await reach('delete dialog', page.getByRole('dialog').getByRole('button', { name: 'Cancel', exact: true }), { click: true });
          await page.waitForSelector('[role="dialog"]', { state: 'detached' });
          expectNone();
        });

        it('the dialogs', async () => {
          const dialog = () => page.getByRole('dialog');
          const inDialog = (name) => dialog().getByRole('button', { name, exact: true });
          const gone = () => page.waitForSelector('[role="dialog"]', { state: 'detached' });

          // The proxy's certificate, as the proxy leaves it on disk.
          mkdirSync(shell.caDir, { recursive: true, mode: 0o700 });
          execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
            '-keyout', join(shell.caDir, 'mitm-ca-key.pem'), '-out', join(shell.caDir, 'mitm-ca.pem'),
            '-subj', '/CN=Zorv Agent CA', '-days', '2'], { stdio: 'ignore' });
          await shell.emit('zorv://proxy-ca-trust', {});
          await page.waitForSelector('[role="dialog"] [data-step="env"]');
          await settle();
          await snap('dialog-ca-trust');
          await reach('trust dialog', inDialog('Done'), { click: true });
          await gone();

          await shell.emit('zorv://whats-new', { releases: RELEASES });
          await page.waitForSelector('[role="dialog"] .release');
          await snap('dialog-whats-new');
          await reach("what's new", inDialog('Continue'), { click: true });
          await gone();

          for (const [id, label] of [['help_shortcuts', 'Keyboard shortcuts'], ['help_licenses', 'Open source licenses']]) {
            await shell.emit('zorv://menu-action', { id });
            await page.waitForSelector(`[role="dialog"][aria-label="${label}"]`);
            await snap(`dialog-${id}`);
            await reach(label, inDialog('Close'), { click: true });
            await gone();
          }

          await shell.emit('zorv://menu-action', { id: 'create_new_vault' });
          await page.waitForSelector('[role="dialog"][aria-label="New vault"]');
          await page.fill('#vault-name', 'work');
          await snap('dialog-new-vault');
          await reach('new vault', inDialog('Create vault'));
          await reach('new vault', inDialog('Cancel'), { click: true });
          await gone();

          await shell.emit('zorv://menu-action', { id: 'change_password' });
          await page.waitForSelector('#change-current');
          await page.fill('#change-current', PASSWORD);
          await page.fill('#change-new', 'a much longer password than that');
          await snap('dialog-change-password');
          await reach('change password', inDialog('Change password'));
          await reach('change password', inDialog('Cancel'), { click: true });
          await gone();

          await page.keyboard.press('Control+g');
          await page.waitForSelector('[role="dialog"] .gen--hud');
          await snap('dialog-generator');
          await reach('generator', inDialog('COPY TO CLIPBOARD'));
          await reach('generator', inDialog('SAVE AS NEW SECRET'));
          await reach('generator', inDialog('Close'), { click: true });
          await gone();
          expectNone();
        });

        it('every settings pane', async () => {
          const rail = (tab, item) =>
            page.getByRole('navigation', { name: tab }).getByRole('button', { name: new RegExp(`^\\d\\d ${item}$`) });
          const pane = () => page.locator('.settings__pane');
          const inPane = (name) => pane().getByRole('button', { name, exact: true });
          await page.getByRole('button', { name: 'Settings', exact: true }).click();
          const PANES = {
            General: [['Themes & Typography'], ['Tags', 'Add'], ['Updates'], ['Reset', 'Reset workspace settings'], ['Origin']],
            Security: [['Access', 'Change master password'], ['Idle'], ['Machine', 'Copy: Every program on this machine'], ['Recovery'], ['Panic', 'Execute emergency purge']],
            Data: [['Vaults', 'Export vault'], ['Import']],
          };
          for (const [tab, items] of Object.entries(PANES)) {
            await reach('settings', page.getByRole('tab', { name: tab }), { click: true });
            for (const [item, action] of items) {
              await reach(`settings ${tab}`, rail(tab, item), { click: true });
              await settle();
              await snap(`settings-${tab}-${item.replace(/\W+/g, '-')}`.toLowerCase());
              if (action) await reach(`settings ${tab} › ${item}`, inPane(action));
            }
          }

          // The import wizard: a source, its file, the preview with its duplicate rule, the report.
          await reach('settings', page.getByRole('tab', { name: 'Data' }), { click: true });
          await reach('settings Data', rail('Data', 'Import'), { click: true });
          const csv = join(shell.vault, '..', 'import.csv');
          const rows = ['name,url,username,password,note', 'login item,https://a.example,u,p,'];
          // Rows twice over (the duplicate rule shows) and empty ones (each listed as a problem).
          for (let i = 0; i < 30; i++) rows.push(`Row ${i % 20},https://r${i % 20}.example,user${i % 20},pw${i},`);
          for (let i = 0; i < 12; i++) rows.push(`,,,,note ${i}`);
          writeFileSync(csv, rows.join('\n') + '\n');
          // A KeePass file asks for its password beside the sources.
          await reach('import', page.getByRole('button', { name: /KeePass/ }), { click: true });
          await snap('settings-import-keepass');
          await reach('import KeePass', inPane('Choose file'));
          await reach('import', page.getByRole('button', { name: /Chrome \/ Edge/ }), { click: true });
          await shell.control('open-panel', { answers: [csv] });
          await reach('import', inPane('Choose file'), { click: true });
          await page.waitForSelector('.import__preview');
          await settle();
          await snap('settings-import-preview');
          await reach('import preview', inPane('Cancel'));
          await reach('import preview', inPane('Import'), { click: true });
          await page.waitForSelector('.import__done');
          await reach('import report', inPane('Import another'), { click: true });

          // New cards: the setup, the warning, each card and the end.
          await reach('settings', page.getByRole('tab', { name: 'Security' }), { click: true });
          await reach('settings Security', rail('Security', 'Recovery'), { click: true });
          await page.fill('#recovery-reissue-password', PASSWORD);
          await reach('new cards', inPane('Continue'), { click: true });
          await reach('new cards', inPane('Issue new cards'), { click: true });
          await page.waitForSelector('.settings__pane .card-block', { timeout: 60_000 });
          await settle();
          await snap('settings-recovery-card');
          cards = [];
          for (let i = 1; i <= 5; i++) {
            await page.waitForSelector(`.settings__pane [data-card-index="${i}"]`);
            cards.push(
              await page.evaluate(() => ({
                words: [...document.querySelectorAll('.settings__pane .card-words .card-word')].map((e) => e.textContent),
                checksum_word: document.querySelector('.settings__pane .card-checksum .card-word').textContent,
              })),
            );
            await reach(`new card ${i}`, pane().getByLabel('I have written this down'), { click: true });
            await reach(`new card ${i}`, inPane('Print'));
            await reach(`new card ${i}`, inPane(i === 5 ? 'Confirm' : 'Next'), { click: true });
          }
          await reach('new cards', inPane('Done'), { click: true });

          await reach('settings Security', rail('Security', 'Panic'), { click: true });
          await reach('panic', inPane('Execute emergency purge'), { click: true });
          await page.waitForSelector('[role="dialog"][aria-label="Emergency purge"]');
          await page.fill('#purge-phrase', 'FPYRN');
          await snap('dialog-purge');
          await reach('emergency purge', page.getByRole('dialog').getByRole('button', { name: 'Execute', exact: true }));
          await reach('emergency purge', page.getByRole('dialog').getByRole('button', { name: 'Cancel', exact: true }), { click: true });
          await page.waitForSelector('[role="dialog"]', { state: 'detached' });
          await reach('settings', 'Close', { click: true });
          expectNone();
        });

        it('the lock screen and recovery with paper cards', async () => {
          await reach('main window', 'Lock', { click: true });
          await waitPhase(page, 'locked');
          await page.fill('#unlock-password', PASSWORD);
          await snap('lock');
          await reach('lock', 'Unlock');
          await reach('lock', 'Recover with paper cards', { click: true });
          // Three cards' fields once the first is known.
          await page.fill('#recovery-share-0', cardWords(cards[0]).join(' '));
          await page.waitForFunction(() => document.querySelectorAll('input[id^="recovery-share-"]').length === 3);
          await page.fill('#recovery-password', 'a new password for the vault');
          await page.fill('#recovery-password-confirm', 'a new password for the vault');
          await settle();
          await snap('recovery');
          await reach('recovery', 'Recover vault');
          await reach('recovery', 'Cancel', { click: true });
          await page.fill('#unlock-password', PASSWORD);
          await reach('lock', 'Unlock', { click: true });
          await waitPhase(page, 'unlocked');
          expectNone();
        });
      });
    }
  }
});
