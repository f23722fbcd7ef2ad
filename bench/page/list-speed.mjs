// How fast the page draws a large vault: the built page against zorv-headless in Debian's Chromium,
// with the browser answering `list_items`, `list_catalog_tags` and `search_items` from a generated list
// of summaries.
//
//   ZORV_BUILD_DIR=build node bench/page/list-speed.mjs
//
// Run from the repository root after a build (it uses the page's own playwright-core). Prints, for 1,000
// and 10,000 items, the median of several runs of: first render (answer → rows painted), a kind-filter
// click → painted, one search keystroke's handling, a search answer → painted, and the one-time-code
// counts asked per mounted chip in one 30-second period.

import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

const FRONTEND = resolve('apps/desktop/frontend');
const shellModule = await import(pathToFileURL(resolve(FRONTEND, 'tests/browser/shell.mjs')).href);
const { PASSWORD, launchBrowser, startShell, waitPhase } = shellModule;

const KINDS = [
  'login', 'api_key', 'ssh_key', 'gpg_key', 'note', 'two_factor_codes', 'env',
  'credit_card', 'database', 'email_smtp', 'vpn', 'registry', 'wifi',
];
const RUNS = 5;

/** `count` summaries of every kind, one in twenty an authenticator. */
function fixture(count) {
  const items = [];
  for (let i = 0; i < count; i++) {
    const kind = i % 20 === 0 ? 'authenticator' : KINDS[i % KINDS.length];
    items.push({
      id: i.toString(16).padStart(32, '0'),
      kind,
      title: `${kind} item ${i}`,
      tags: i % 7 === 0 ? [`tag-${i % 40}`] : [],
      created_at: 1_700_000_000 + i,
      modified_at: 1_700_000_000 + i * 3,
      version: 1 + (i % 4),
      expires_at: 0,
    });
  }
  return items;
}

/** Opens the Credentials group, unless the stored layout already has it open. */
async function expandCredentials(page) {
  const folder = page.locator('[data-group="credentials"] .sidebar__folder');
  if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(browser, shell, count) {
  const items = fixture(count);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  let polls = 0;
  await page.route('**/__zorv/invoke', async (route) => {
    const { cmd, args } = JSON.parse(route.request().postData() ?? '{}');
    if (cmd === 'list_items') return route.fulfill({ json: items });
    if (cmd === 'list_catalog_tags') return route.fulfill({ json: [] });
    if (cmd === 'search_items') {
      const q = String(args.query).toLowerCase();
      return route.fulfill({ json: items.filter((i) => i.title.toLowerCase().includes(q)) });
    }
    if (cmd === 'totp_remaining') {
      polls += 1;
      return route.fulfill({ json: 30 - (Math.floor(Date.now() / 1000) % 30) });
    }
    return route.continue();
  });
  // Stamps the moment each list or search answer reaches the page, before the page reads it.
  await page.addInitScript(() => {
    const original = window.fetch.bind(window);
    window.__answers = {};
    window.fetch = async (input, init) => {
      const res = await original(input, init);
      let cmd = null;
      try {
        cmd = JSON.parse(init?.body ?? '{}').cmd;
      } catch {
        // not a command
      }
      if (cmd !== 'list_items' && cmd !== 'search_items' && cmd !== 'list_catalog_tags') return res;
      const text = await res.text();
      window.__answers[cmd] = performance.now();
      return new Response(text, { status: res.status, headers: res.headers });
    };
    // Resolves after the next frame has been painted.
    window.__painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
    // Stamps the first frame that paints rows, inside the page: the driver's round trips come later and
    // must not count.
    window.__rowsPainted = null;
    const watch = () => {
      if (!document.querySelector('.item-row')) return requestAnimationFrame(watch);
      setTimeout(() => (window.__rowsPainted = performance.now()), 0);
    };
    requestAnimationFrame(watch);
  });

  const first = [];
  const filter = [];
  const keystroke = [];
  const searchPaint = [];
  for (let run = 0; run < RUNS; run++) {
    // A fresh document each run: the same address with its fragment would not load the page again.
    await page.goto('about:blank');
    await page.goto(shell.pageUrl());
    await waitPhase(page, 'unlocked');
    first.push(
      await page.evaluate(async () => {
        while (window.__rowsPainted === null) await new Promise((r) => setTimeout(r, 5));
        // The list shows once both of its answers are in.
        return window.__rowsPainted - Math.max(window.__answers.list_items, window.__answers.list_catalog_tags);
      }),
    );
    await expandCredentials(page);
    filter.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        document.querySelector('[data-filter="login"]').click();
        return (await window.__painted()) - t0;
      }),
    );
    await page.evaluate(() => document.querySelector('.sidebar__row').click());
    const [handled, painted] = await page.evaluate(async () => {
      const input = document.querySelector('#command-search');
      input.focus();
      const t0 = performance.now();
      input.value = 'item 12';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await Promise.resolve();
      const handled = performance.now() - t0;
      delete window.__answers.search_items;
      while (window.__answers.search_items === undefined) await new Promise((r) => setTimeout(r, 5));
      const answered = window.__answers.search_items;
      while (document.querySelectorAll('.item-row').length > 40) await new Promise((r) => requestAnimationFrame(r));
      return [handled, (await window.__painted()) - answered];
    });
    keystroke.push(handled);
    searchPaint.push(painted);
  }

  await page.goto('about:blank');
  await page.goto(shell.pageUrl());
  await waitPhase(page, 'unlocked');
  await expandCredentials(page);
  await page.locator('[data-filter="authenticator"]').click();
  await page.waitForSelector('.totp');
  const chips = await page.locator('.totp').count();
  await new Promise((r) => setTimeout(r, 1500));
  polls = 0;
  // One whole period of the fixture's 30-second codes: each chip's period ends once in it.
  await new Promise((r) => setTimeout(r, 30_000));
  const pollRate = polls / chips;
  await context.close();
  return {
    count,
    firstRender: median(first),
    filterClick: median(filter),
    keystroke: median(keystroke),
    searchAnswerToPaint: median(searchPaint),
    chips,
    asksPerChipPerPeriod: pollRate,
  };
}

const shell = await startShell();
const browser = await launchBrowser();
try {
  await shell.invoke('create_vault', { password: PASSWORD });
  const rows = [];
  for (const count of [1000, 10000]) rows.push(await measure(browser, shell, count));
  const ms = (v) => `${v.toFixed(1)} ms`;
  for (const r of rows) {
    console.log(
      `${String(r.count).padStart(6)} items: first render ${ms(r.firstRender)}, filter ${ms(r.filterClick)}, ` +
        `keystroke ${ms(r.keystroke)}, search answer → painted ${ms(r.searchAnswerToPaint)}, ` +
        `${r.asksPerChipPerPeriod.toFixed(2)} counts asked per chip per 30 s period (${r.chips} chips mounted)`,
    );
  }
  console.log(`first render at 10,000 / at 1,000: ${(rows[1].firstRender / rows[0].firstRender).toFixed(2)}`);
} finally {
  await browser.close();
  await shell.stop();
}
