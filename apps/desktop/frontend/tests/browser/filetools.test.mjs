// The file tools in Debian's Chromium against zorv-headless: drops reach the inspector and the shredder
// through the window's drag events, an 11 MiB shred shows the core's progress, the vault is refused, and
// the dead-man's clipboard counts down on the core's clock until the fake clipboard is wiped.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, PASSWORD, launchBrowser, openPage, startShell, waitPhase } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`) });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const PNG = Buffer.concat([Buffer.from('89504E470D0A1A0A0000000D49484452', 'hex'), randomBytes(48)]);

let browser;
let shell;
let work;
before(async () => {
  browser = await launchBrowser();
  shell = await startShell();
  await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
  work = mkdtempSync(join(tmpdir(), 'zorv-files-'));
});
after(async () => {
  await shell?.stop();
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const peek = async (path) =>
  (await fetch(`${shell.origin}/__zorv/test/${path}`, { headers: { 'X-Zorv-Token': shell.token } })).json();

async function openTool(label) {
  const { page, consoleErrors } = await openPage(browser);
  await page.goto(shell.pageUrl());
  await waitPhase(page, 'unlocked');
  await button(page, label).click();
  return { page, consoleErrors };
}

describe('the file tools', () => {
  it('inspects a dropped file and refuses two', async () => {
    const { page } = await openTool('File Signature Inspector');
    await page.waitForSelector('[data-tool="file_inspector"]');
    assert.equal(await page.textContent('[data-tool="file_inspector"] h2'), 'FILE SIGNATURE INSPECTOR');

    await shell.control('drop', { paths: ['/tmp/a', '/tmp/b'] });
    await page.getByText('Drop a single file').waitFor();

    const disguised = join(work, 'holiday.txt');
    writeFileSync(disguised, PNG);
    await shell.control('drop', { paths: [disguised] });
    await page.locator('[data-badge="MISMATCH"]').waitFor();
    assert.equal(await page.locator('.inspect__name').textContent(), 'holiday.txt — 64 B');
    await page.getByText('Extension does not match file contents. This may be a disguised executable.').waitFor();
    const rows = page.locator('.hex__row');
    assert.equal(await rows.count(), 4);
    assert.equal(await rows.first().locator('.hex__offset').textContent(), '00000000');
    assert.equal(await rows.first().locator('.hex__bytes').textContent(), '89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52');
    assert.equal(await rows.first().locator('.hex__chars').textContent(), '.PNG........IHDR');
    assert.equal(await page.locator('.inspect__facts dd').nth(2).textContent(), '.txt');
    await snap(page, 'filetools-1-inspector-mismatch');

    // A cancelled panel leaves the result as it was.
    const shown = async () => (await peek('open-panel')).shown.length;
    const before = await shown();
    await shell.control('open-panel', { answers: [null] });
    await page.locator('.drop').click();
    while ((await shown()) === before) await new Promise((r) => setTimeout(r, 50));
    await page.waitForFunction(() => !document.querySelector('.drop')?.hasAttribute('disabled'));
    assert.equal(await page.locator('[data-badge="MISMATCH"]').count(), 1);
    await page.close();
  });

  it('shreds an 11 MiB file with visible progress and refuses the vault', async () => {
    const { page } = await openTool('File Shredder');
    await page.waitForSelector('[data-tool="shredder"]');
    assert.ok(await page.isChecked('input[name="shred-method"][value="3"]'));

    await shell.control('drop', { paths: [shell.vault] });
    await page.getByText('Cannot shred a vault file').waitFor();
    await snap(page, 'filetools-2-shredder-vault');

    const big = join(work, 'big.bin');
    writeFileSync(big, randomBytes(11 * 1024 * 1024));
    const polled = [];
    page.on('response', async (r) => {
      if (!r.url().includes('/__zorv/invoke') || JSON.parse(r.request().postData() ?? '{}').cmd !== 'shred_status') return;
      const status = await r.json();
      if (status.active) polled.push(status);
    });
    await shell.control('drop', { paths: [big] });
    await page.getByText('11.0 MB · ' + big).waitFor();
    await button(page, 'SHRED FILE').click();
    const dialog = page.getByRole('dialog', { name: 'Confirm shred' });
    await dialog.getByText('Destroy this file?').waitFor();
    await snap(page, 'filetools-3-shredder-confirm');
    // Held, the core stops the shred once its first pass is flushed, so the page polls a run that is
    // surely under way however fast the disk or slow the browser; released, it runs to the end.
    await shell.control('shred/hold', { held: true });
    try {
      const runningPoll = page.waitForResponse(async (r) => {
        if (!r.url().includes('/__zorv/invoke') || JSON.parse(r.request().postData() ?? '{}').cmd !== 'shred_status') return false;
        const s = await r.json();
        return s.active && s.pass === 2;
      });
      await button(dialog, 'SHRED FILE').click();
      await page.locator('[aria-label="Shred progress"]').waitFor();
      await runningPoll;
      // The page shows the core's figures: one pass of three written.
      await page.locator('.shred__pass', { hasText: 'Pass 2 of 3' }).waitFor();
      assert.equal(await page.getAttribute('[aria-label="Shred progress"]', 'aria-valuenow'), '33');
      await snap(page, 'filetools-4-shredder-progress');
    } finally {
      await shell.control('shred/hold', { held: false });
    }
    const done = page.locator('.shred__done');
    await done.waitFor({ timeout: 120_000 });
    assert.equal(await done.textContent(), '✓ File overwritten and removed. 11.0 MB • 3 passes.');
    assert.ok((await page.locator('.shred__note').textContent()).length > 20);
    // Every poll answered during the run replaced the progress with the core's figures.
    assert.ok(polled.some((s) => s.pass === 2 && s.bytes_written === 11 * 1024 * 1024), JSON.stringify(polled));
    for (const s of polled) assert.equal(s.bytes_total, 3 * 11 * 1024 * 1024);
    assert.equal(existsSync(big), false);
    assert.equal(await page.locator('[aria-label="Shred progress"]').count(), 0);
    await snap(page, 'filetools-5-shredder-done');

    // The vault survived every refusal.
    await shell.invoke('lock_vault');
    await shell.invoke('open_vault', { password: PASSWORD });
    await page.close();
  });

  it("counts a 15 s dead-man's clipboard down on the core's clock and wipes it", async () => {
    const { page } = await openTool("Dead-Man's Clipboard");
    await page.waitForSelector('[data-tool="clipboard"]');
    await page.getByLabel('Temporary secret').fill('temporary-secret-123');
    await button(page, 'Set Clipboard').click();
    await page.getByText('Clipboard will be wiped automatically.').waitFor();
    assert.equal(await page.getByLabel('Temporary secret').inputValue(), '••••••');
    assert.equal(await button(page, 'Set Clipboard').isDisabled(), true);
    assert.match(await page.locator('.clip__clock').textContent(), /^00:1[45]$/);
    const held = await peek('clipboard');
    assert.equal(held.text, 'temporary-secret-123');
    await snap(page, 'filetools-6-clipboard-live');

    // Real time runs on under the core's clock: move it so that 5 seconds are left, whatever has passed.
    const left = Number((await page.locator('.clip__clock').textContent()).slice(3));
    await shell.control('clock/advance', { secs: left - 5 });
    await page.waitForFunction(() => /^00:0[1-5]$/.test(document.querySelector('.clip__clock')?.textContent ?? ''));
    assert.equal(await page.locator('.clip__timer').getAttribute('data-tone'), 'warn');
    await snap(page, 'filetools-7-clipboard-warn');

    await shell.control('clock/advance', { secs: 6 });
    await page.getByText('Clipboard wiped. Paste a new secret to start again.').waitFor();
    assert.equal(await page.locator('.clip__clock').textContent(), '00:00');
    assert.equal(await page.getByLabel('Temporary secret').inputValue(), '');
    const wiped = await peek('clipboard');
    assert.equal(wiped.text, null);
    await snap(page, 'filetools-8-clipboard-expired');
    await page.close();
  });
});
