// The token workbench in Debian's Chromium against zorv-headless: the decoder's debounced inspection,
// verification of the example token, the key-format switch, the expiry pill, the certificate block,
// a token whose claims hold markup, and screenshots of the decoder and the encoder.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, launchBrowser, openPage, startShell } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`), fullPage: true });

const b64url = (v) => Buffer.from(typeof v === 'string' ? v : JSON.stringify(v)).toString('base64url');
const unsignedToken = (jose, payload) => `${b64url(jose)}.${b64url(payload)}.${b64url('not-a-real-signature')}`;

/** The inspect_token calls the page sends, with the time each left. */
function recordInspections(page) {
  const sent = [];
  page.on('request', (r) => {
    if (!r.url().includes('/__zorv/invoke')) return;
    const body = JSON.parse(r.postData() ?? '{}');
    if (body.cmd === 'inspect_token') sent.push({ at: Date.now(), text: body.args.text });
  });
  return sent;
}

let browser;
let shell;
before(async () => {
  browser = await launchBrowser();
  shell = await startShell();
});
after(async () => {
  await shell?.stop();
  await browser?.close();
});

async function openInspector() {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.goto(shell.pageUrl());
  await page.waitForSelector('.root[data-phase="onboarding"]');
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('zorv-menu-action', { detail: 'tool_inspector' })));
  await page.getByText('TOKEN INSPECTOR', { exact: true }).waitFor();
  return opened;
}

const tokenField = (page) => page.getByRole('textbox', { name: 'Encoded token' });

describe('the token workbench', () => {
  it('sends one inspection 80 ms after the last key', async () => {
    const { page, context } = await openInspector();
    const sent = recordInspections(page);
    const token = unsignedToken({ alg: 'HS256', typ: 'JWT' }, { sub: 'typed' });
    // Keystrokes as one burst inside the page, so that no pause of a loaded machine splits it.
    await tokenField(page).focus();
    const lastKey = await page.evaluate((text) => {
      const area = document.querySelector('textarea[aria-label="Encoded token"]');
      for (let i = 1; i <= text.length; i++) {
        area.value = text.slice(0, i);
        area.dispatchEvent(new InputEvent('input', { bubbles: true, data: text[i - 1], inputType: 'insertText' }));
      }
      return Date.now();
    }, token);
    await page.locator('[data-format="jwt"]').waitFor();
    await page.waitForTimeout(300);
    assert.equal(sent.length, 1, `inspections: ${sent.length}`);
    assert.equal(sent[0].text, token);
    assert.ok(sent[0].at - lastKey >= 60, `sent ${sent[0].at - lastKey} ms after the last key`);
    await context.close();
  });

  it('verifies the generated example and switches key formats with the algorithm', async () => {
    const { page, context, violations } = await openInspector();
    await page.getByRole('button', { name: 'Generate example', exact: true }).first().click();
    await page.locator('[data-verify]').filter({ hasText: 'Signature verified · HS256' }).waitFor();
    await snap(page, 'inspector-decoder');

    // RS256 cannot be checked offline: the format turns to PEM and the line says what is checked.
    await tokenField(page).fill(unsignedToken({ alg: 'RS256', typ: 'JWT' }, { sub: 'x' }));
    await page
      .locator('[data-verify]')
      .filter({ hasText: 'Offline check covers HMAC (HS256 / HS384 / HS512) and EdDSA only · RS256' })
      .waitFor();
    assert.equal(await page.locator('[data-key-format]').getAttribute('data-key-format'), 'pem');

    await tokenField(page).fill(unsignedToken({ alg: 'HS256' }, { sub: 'x' }));
    const back = page.getByRole('combobox', { name: 'Key format' });
    await back.waitFor();
    assert.equal(await back.inputValue(), 'secret');
    assert.deepEqual(violations, []);
    await context.close();
  });

  it('shows the expiry of a token ten days from now', async () => {
    const { page, context } = await openInspector();
    const now = Math.trunc(Date.now() / 1000);
    await tokenField(page).fill(unsignedToken({ alg: 'HS256' }, { sub: 'x', exp: now + 10 * 86400 - 30 }));
    const pill = page.locator('[data-pill]');
    await pill.filter({ hasText: 'EXPIRES IN 10 DAYS' }).waitFor();
    assert.match((await pill.getAttribute('class')) ?? '', /pill--soon/);
    await context.close();
  });

  it('shows the X.509 block of a certificate', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'zorv-cert-'));
    try {
      execFileSync('openssl', [
        'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
        '-keyout', join(dir, 'k.pem'), '-out', join(dir, 'c.pem'), '-subj', '/O=Example Org/CN=Example Root',
        '-days', '400', '-addext', 'subjectAltName=DNS:a.example,DNS:b.example',
      ], { stdio: 'ignore' });
      const pem = readFileSync(join(dir, 'c.pem'), 'utf8');
      const { page, context } = await openInspector();
      await tokenField(page).fill(pem);
      const block = page.locator('[data-block="x509"]');
      await block.waitFor();
      assert.equal(await block.locator('[data-row="subject"] .decoder__value').textContent(), 'O=Example Org, CN=Example Root');
      assert.equal(await block.locator('[data-row="key_alg"] .decoder__value').textContent(), 'id-ecPublicKey (P-256)');
      assert.equal(await block.locator('[data-row="san_count"] .decoder__value').textContent(), '2');
      await snap(page, 'inspector-certificate');
      await context.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('shows markup in claims as text and creates no element', async () => {
    const { page, context } = await openInspector();
    const markup = '<img src=x onerror=window.__zorvXss=1>';
    await tokenField(page).fill(unsignedToken({ alg: 'HS256', kid: markup }, { name: markup }));
    await page.locator('[data-format="jwt"]').waitFor();
    await page.getByRole('button', { name: 'Fields', exact: true }).last().click();
    const value = page.locator('[data-claim="name"] .claims__value');
    assert.equal(await value.textContent(), markup);
    assert.equal(await page.locator('.inspector img').count(), 0);
    assert.equal(await page.evaluate(() => window.__zorvXss), undefined);
    await context.close();
  });

  it('encodes and shows the encoder', async () => {
    const { page, context } = await openInspector();
    await page.getByRole('tab', { name: 'JWT Encoder' }).click();
    const encoder = page.locator('[role="tabpanel"]').nth(1);
    await encoder.getByRole('button', { name: 'Generate example', exact: true }).click();
    await encoder.locator('[data-encode]').filter({ hasText: 'Encoded · HS256' }).waitFor();
    await encoder.getByRole('combobox', { name: 'Signing algorithm' }).selectOption('EdDSA');
    await encoder.locator('[data-encode]').filter({ hasText: 'Enter a secret or private key · EdDSA' }).waitFor();
    assert.equal(await encoder.getByRole('textbox', { name: 'Private key (PEM)' }).inputValue(), '');
    await snap(page, 'inspector-encoder');
    await context.close();
  });
});
