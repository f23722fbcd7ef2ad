// The Agent surface in Debian's Chromium against zorv-headless with recorded notifications: requests
// filed through the test route are decided on the page, the rule it makes is listed, and the grant log
// shows the core's events newest first, a hundred a page.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, PASSWORD, launchBrowser, openPage, startShell, storeOf, waitPhase } from './shell.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`), fullPage: true });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });

/** The arguments of every decision command the page sends, in order. */
function recordDecisions(page) {
  const sent = [];
  page.on('request', (r) => {
    if (!r.url().includes('/__zorv/invoke')) return;
    const body = JSON.parse(r.postData() ?? '{}');
    if (/^(approve|deny|confirm|revoke)_/.test(body.cmd)) sent.push([body.cmd, body.args]);
  });
  return sent;
}

const apiKey = (title, value) => ({
  kind: 'api_key',
  title,
  tags: [],
  fields: [
    { kind: 'text', name: 'endpoint', value: 'https://api.example.test' },
    { kind: 'secret', name: 'token', value },
  ],
});

let browser;
let shell;
before(async () => {
  browser = await launchBrowser();
  shell = await startShell({ args: ['--notifications'] });
});
after(async () => {
  await shell?.stop();
  await browser?.close();
});

describe('the Agent surface', () => {
  it('decides requests, lists the rule and pages the grant log', async () => {
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
    const work = await shell.invoke('create_item', { draft: apiKey('work', 'w-secret') });
    await shell.invoke('create_item', { draft: apiKey('ci', 'c-secret') });

    // Earlier history: requests denied before the page opens, so the log runs past two pages.
    for (let i = 0; ; i++) {
      if ((await shell.invoke('grant_log')).length >= 242) break;
      const filed = await shell.control('grant-request', { scope: 'npm:history' });
      await shell.invoke('deny_grant_request', { requestId: filed.request_id });
      assert.ok(i < 200, 'denials leave no log events');
    }

    const granted = await shell.control('grant-request', { scope: 'github:work' });
    const unmatched = await shell.control('grant-request', { scope: 'npm:nobody' });
    const always = await shell.control('grant-request', { scope: 'github:ci' });
    assert.deepEqual([granted.outcome, unmatched.outcome, always.outcome], ['queued', 'queued', 'queued']);

    const { page } = await openPage(browser);
    const decisions = recordDecisions(page);
    // Commands of other surfaces may be missing from this program; the Agent surface's must all succeed.
    const refused = [];
    page.on('response', async (r) => {
      const cmd = JSON.parse(r.request().postData() ?? '{}').cmd ?? '';
      if (r.status() >= 400 && /grant|always_approve/.test(cmd)) refused.push(`${cmd}: ${await r.text()}`);
    });
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
    await page.getByRole('button', { name: /^Agent requests, 3 pending$/ }).click();
    await page.waitForSelector('.agent[data-agent-nav="requests"]');
    const rail = await page.locator('.agent__nav').allTextContents();
    assert.deepEqual(rail, ['01 Requests', '02 Auto-approvals', '03 Grant log']);
    assert.equal(await page.locator('.agent__nav[aria-current="page"]').textContent(), '01 Requests');

    const row = (scope) => page.locator('li.request', { hasText: scope });
    await row('github:work').waitFor();
    assert.equal(await row('github:work').locator('.request__item').textContent(), `work · token · ${work.id.slice(0, 8)}…`);
    assert.deepEqual(await row('github:work').locator('option').allTextContents(), ['300s', '900s', '1800s', '3600s']);
    assert.equal(await row('github:work').locator('select').inputValue(), '900');
    // No item answers to the alias: only a denial is offered.
    assert.equal(await row('npm:nobody').locator('.request__item').textContent(), 'no item for this alias');
    assert.deepEqual(await row('npm:nobody').getByRole('button').allTextContents(), ['deny']);
    assert.equal(await row('npm:nobody').locator('select').count(), 0);

    await page.getByRole('button', { name: /What this means ▸$/ }).click();
    await page.getByText('ZORV does not attest the requesting binary.', { exact: false }).waitFor();
    assert.equal(await page.locator('.requests__fold button').getAttribute('aria-expanded'), 'true');
    await snap(page, 'agent-requests');

    await row('github:work').locator('select').selectOption('3600');
    await button(row('github:work'), 'approve').click();
    await row('github:work').waitFor({ state: 'detached' });
    await button(row('npm:nobody'), 'deny').click();
    await row('npm:nobody').waitFor({ state: 'detached' });

    await button(row('github:ci'), 'always approve').click();
    const confirm = button(row('github:ci'), 'confirm always approve');
    await confirm.waitFor();
    assert.equal(await button(row('github:ci'), 'always approve').count(), 0);
    await snap(page, 'agent-requests-armed');
    await confirm.click();
    await page.getByText('No pending grant requests.').waitFor();
    assert.deepEqual(decisions, [
      ['approve_grant_request', { requestId: granted.request_id, ttlSecs: 3600 }],
      ['deny_grant_request', { requestId: unmatched.request_id }],
      ['confirm_always_approve', { requestId: always.request_id, ttlSecs: 900 }],
    ]);
    assert.equal((await storeOf(page)).pendingRequestCount, 0);
    assert.deepEqual(await shell.invoke('list_grant_requests'), []);

    // A day-long rule seen a little later has 23 hours and 59 whole minutes left.
    await shell.control('clock/advance', { secs: 30 });
    const [rule] = await shell.invoke('list_always_approve');
    await page.locator('.agent__nav', { hasText: 'Auto-approvals' }).click();
    const ruleRow = page.locator('.agent-table tbody tr');
    await ruleRow.first().waitFor();
    assert.deepEqual(await ruleRow.locator('td').allTextContents(), [
      'ci',
      'github:ci',
      `${rule.item_id.slice(0, 8)}…`,
      '23h 59m',
      String(rule.use_count),
      'Revoke',
    ]);
    await snap(page, 'agent-auto-approvals');

    const log = await shell.invoke('grant_log');
    assert.ok(log.length > 200 && log.length <= 300, `${log.length} events`);
    await page.locator('.agent__nav', { hasText: 'Grant log' }).click();
    const ops = page.locator('.agent-table tbody tr td:nth-child(2)');
    await ops.first().waitFor();
    const newest = log.slice().reverse();
    assert.deepEqual(await ops.allTextContents(), newest.slice(0, 100).map((e) => e.op));
    assert.equal(await page.locator('.log__pager span').textContent(), '1/3');
    // The newest event is the always-approve rule's grant: its handle shows short, then in full.
    const handleCell = page.locator('.agent-table tbody tr').first().locator('td').last();
    assert.equal(newest[0].op, 'mint');
    assert.equal(await handleCell.locator('span').textContent(), `${newest[0].handle.slice(0, 8)}…`);
    await button(handleCell, 'Show').click();
    assert.equal(await handleCell.locator('span').textContent(), newest[0].handle);
    assert.equal(await button(handleCell, 'Hide').count(), 1);
    await snap(page, 'agent-grant-log');
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.getByRole('button', { name: 'Next page' }).click();
    assert.equal(await page.locator('.log__pager span').textContent(), '3/3');
    assert.deepEqual(await ops.allTextContents(), newest.slice(200).map((e) => e.op));
    assert.deepEqual(refused, []);
    await page.context().close();
  });
});
