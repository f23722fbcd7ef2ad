// The built page against zorv-headless in Debian's Chromium: serving, first screens, locks and menu
// choices end to end.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, DIST, PASSWORD, launchBrowser, openPage, startShell, storeOf, waitPhase } from './shell.mjs';
import { ProgramEnd } from '../unit/program-end.mjs';

const SCREENS = join(BUILD_DIR, 'screens');
mkdirSync(SCREENS, { recursive: true });
const snap = (page, name) => page.screenshot({ path: join(SCREENS, `${name}.png`) });

const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'";

function distFiles(dir = DIST) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? distFiles(path) : ['/' + relative(DIST, path)];
  });
}

/** curl's view of a GET: status, headers (lower-case names) and the body bytes. */
function curl(url, extra = []) {
  const out = execFileSync('curl', ['-sS', '-D', '-', '-o', '-', ...extra, url], { maxBuffer: 16 << 20 });
  const split = out.indexOf('\r\n\r\n');
  const head = out.subarray(0, split).toString('latin1').split('\r\n');
  const status = Number(head[0].split(' ')[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const i = line.indexOf(':');
    headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
  }
  return { status, headers, body: out.subarray(split + 4) };
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('serving the page', () => {
  let shell;
  before(async () => {
    shell = await startShell();
  });
  after(async () => shell.stop());

  it('serves every built file byte for byte with the exact policy, without a token', () => {
    const files = distFiles();
    assert.ok(files.includes('/index.html'));
    assert.equal(files.filter((f) => f.endsWith('.js')).length, 1);
    assert.equal(files.filter((f) => f.endsWith('.css')).length, 1);
    for (const file of files) {
      const res = curl(shell.origin + file);
      assert.equal(res.status, 200, file);
      assert.equal(res.headers['content-security-policy'], CSP, file);
      assert.deepEqual(res.body, readFileSync(join(DIST, file)), file);
    }
    assert.match(curl(shell.origin + files.find((f) => f.endsWith('.js'))).headers['content-type'], /^text\/javascript/);
  });

  it('answers "/" and any route outside /__zorv/ with the page', () => {
    const page = readFileSync(join(DIST, 'index.html'));
    for (const path of ['/', '/unlocked', '/items/abc?x=1', '/assets/missing.js']) {
      const res = curl(shell.origin + path);
      assert.equal(res.status, 200, path);
      assert.match(res.headers['content-type'], /^text\/html/, path);
      assert.equal(res.headers['content-security-policy'], CSP, path);
      assert.deepEqual(res.body, page, path);
    }
  });

  it('keeps the Host check on the page and the token on /__zorv/ routes', () => {
    assert.equal(curl(shell.origin + '/', ['-H', 'Host: evil.example:80']).status, 403);
    assert.equal(curl(`${shell.origin}/__zorv/version`).status, 401);
    const version = curl(`${shell.origin}/__zorv/version`, ['-H', `X-Zorv-Token: ${shell.token}`]);
    assert.equal(version.status, 200);
    assert.equal(JSON.parse(version.body.toString()), '1.0.1');
    assert.equal(curl(shell.origin + '/', ['-X', 'POST']).status, 405);
  });

  it('emits only the page events and the two stream-only deliveries', async () => {
    const emit = (body) =>
      fetch(`${shell.origin}/__zorv/test/emit`, {
        method: 'POST',
        headers: { 'X-Zorv-Token': shell.token },
        body: JSON.stringify(body),
      }).then((r) => r.status);
    assert.equal(await emit({ event: 'zorv://locked', payload: { reason: 'sleep' } }), 200);
    assert.equal(await emit({ event: 'zorv-drag', payload: { kind: 'leave', paths: [] } }), 200);
    assert.equal(await emit({ event: 'zorv://made-up', payload: {} }), 400);
    assert.equal(await emit({ event: 'zorv://locked' }), 400);
    assert.equal(
      await fetch(`${shell.origin}/__zorv/test/emit`, { method: 'POST', body: '{"event":"zorv://locked","payload":{}}' }).then(
        (r) => r.status,
      ),
      401,
    );
  });
});

describe('first screen', () => {
  let shell;
  before(async () => {
    shell = await startShell();
  });
  after(async () => shell.stop());

  it('shows the splash until the vault status answers', async () => {
    const { context, page } = await openPage(browser);
    try {
      let release;
      const held = new Promise((r) => (release = r));
      await page.route('**/__zorv/invoke', async (route) => {
        if (JSON.parse(route.request().postData()).cmd === 'vault_status') await held;
        await route.continue();
      });
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'boot');
      assert.equal(await page.getAttribute('.splash h1', 'aria-label'), 'Zorv');
      assert.equal(await page.textContent('.splash .hud-kicker'), 'Zorv');
      assert.equal(await page.textContent('.splash .hud-sub'), '[ Air-gapped · local file ]');
      const mark = await page.$eval('.splash svg', (svg) => [svg.getAttribute('width'), svg.getAttribute('height')]);
      assert.deepEqual(mark, ['120', '120']);
      await snap(page, 'splash');
      release();
      await waitPhase(page, 'onboarding');
    } finally {
      await context.close();
    }
  });

  it('goes from an empty directory to onboarding, a locked vault to locked, a session to unlocked', async () => {
    const { context, page, requests, violations, consoleErrors } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'onboarding');
      await snap(page, 'onboarding');
      // Before the platform answered the page spoke of no Touch ID; after it, the Linux record.
      assert.equal((await storeOf(page)).platform.biometric, 'none');

      await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
      await page.reload();
      await waitPhase(page, 'unlocked');
      await snap(page, 'unlocked');

      await shell.invoke('lock_vault');
      await page.reload();
      await waitPhase(page, 'locked');
      await snap(page, 'locked');

      const origin = new URL(shell.origin).origin;
      const foreign = requests.filter((u) => new URL(u).origin !== origin);
      assert.deepEqual(foreign, []);
      assert.deepEqual(violations, []);
      assert.deepEqual(
        consoleErrors.filter((e) => /Content Security Policy/i.test(e)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('shows the stored theme after a reload into an open session', async () => {
    await shell.invoke('open_vault', { password: PASSWORD });
    await shell.invoke('set_phosphor', { phosphor: 'ivory' });
    const { context, page } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await page.waitForFunction(() => document.body.classList.contains('hud-ivory'));
      const base = await page.evaluate(() =>
        getComputedStyle(document.body).getPropertyValue('--surface-base').trim(),
      );
      assert.equal(base, '#f2ede0');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(242, 237, 224)');
    } finally {
      await context.close();
      await shell.invoke('set_phosphor', { phosphor: 'mint' });
    }
  });
});

describe('carriers and document rules', () => {
  let shell;
  before(async () => {
    shell = await startShell();
  });
  after(async () => shell.stop());

  it('talks only to the shell\'s message handler and exposes no store', async () => {
    const { context, page, requests } = await openPage(browser);
    try {
      // The window shell's carrier, as its message handler answers: the channel's key on {shell:
      // "channel"}, every command sealed both ways (the program's end runs here, in Node).
      const program = new ProgramEnd();
      await page.exposeFunction('__programEnd', (op, text) => program[op](text));
      await page.addInitScript(() => {
        window.__posted = [];
        window.__wire = [];
        const answers = {
          vault_status: { vault_exists: true, unlocked: false, biometric_enrolled: false },
          platform_caps: { os: 'linux', biometric: 'none', file_manager: 'Files', modifier: 'ctrl', time_machine: false },
        };
        window.webkit = {
          messageHandlers: {
            zorv: {
              // Each answer's JSON is the text the call is rejected with, as the shell gives it.
              postMessage: async (m) => {
                window.__wire.push(Object.keys(m).sort().join());
                const respond = async () => {
                  if (m.shell === 'app_version') return { ok: true, value: '1.0.1' };
                  if (m.shell === 'channel') return { ok: true, value: { key: await window.__programEnd('open', m.key) } };
                  const command = JSON.parse(await window.__programEnd('unseal', m.sealed));
                  window.__posted.push(command);
                  const answer = command.cmd in answers ? { ok: true, value: answers[command.cmd] } : { ok: true, value: null };
                  return { sealed: await window.__programEnd('seal', JSON.stringify(answer)) };
                };
                throw new Error(JSON.stringify(await respond()));
              },
            },
          },
        };
      });
      await page.goto(`${shell.origin}/`);
      await waitPhase(page, 'locked');
      assert.equal(await page.evaluate(() => typeof window.__zorvTest), 'undefined');
      const posted = await page.evaluate(() => window.__posted.map((m) => m.cmd));
      assert.ok(posted.includes('vault_status') && posted.includes('platform_caps'), posted.join());
      // Nothing but the version, the key exchange and sealed texts crossed.
      const wire = new Set(await page.evaluate(() => window.__wire));
      assert.deepEqual([...wire].filter((keys) => !['shell', 'key,shell', 'sealed'].includes(keys)), []);
      assert.deepEqual(requests.filter((u) => u.includes('/__zorv/')), []);

      await page.evaluate(() => window.__zorv.emit('zorv://locked', { reason: 'sleep' }));
      await page.waitForSelector('[data-lock-reason="sleep"]');
      await page.evaluate(() =>
        document.dispatchEvent(new CustomEvent('zorv-menu-action', { detail: 'tool_generator' })),
      );
      await page.waitForSelector('.shell[data-surface="generator"]');
    } finally {
      await context.close();
    }
  });

  it('keeps the context menu for text fields and revealed secrets only', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'onboarding');
      await page.evaluate(() => {
        document.body.insertAdjacentHTML(
          'beforeend',
          '<div id="probe" style="position:fixed;top:0;left:0;z-index:9;background:#000">' +
            '<input id="field" type="password" value="x"><span id="secret" data-secret>s3cret</span>' +
            '<button id="plain">Plain</button><span id="label">Label</span></div>',
        );
        window.__menus = [];
        window.addEventListener('contextmenu', (e) => window.__menus.push([e.target.id || e.target.tagName, e.defaultPrevented]));
      });
      for (const id of ['field', 'secret', 'plain', 'label']) await page.click(`#${id}`, { button: 'right' });
      await page.mouse.click(900, 400, { button: 'right' });
      const menus = await page.evaluate(() => window.__menus);
      assert.deepEqual(menus.slice(0, 4), [
        ['field', false],
        ['secret', false],
        ['plain', true],
        ['label', true],
      ]);
      // Empty space: suppressed too.
      assert.equal(menus[4][1], true);
    } finally {
      await context.close();
    }
  });
});

describe('locks', () => {
  let shell;
  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
  });
  after(async () => shell.stop());

  it('a timeout lock names its reason and keeps what survives a lock', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await page.waitForFunction(() => window.__zorvTest.store().namedVaults.length > 0);
      await page.keyboard.press('Control+g');
      const before = await storeOf(page);
      assert.equal(before.generatorHud, true);

      await shell.control('lock', { reason: 'timeout' });
      await waitPhase(page, 'locked');
      const after = await storeOf(page);
      assert.equal(after.lockReason, 'timeout');
      assert.equal(await page.getAttribute('[data-lock-reason]', 'data-lock-reason'), 'timeout');
      for (const kept of ['phosphor', 'typeface', 'textSize', 'platform', 'indexWidth', 'matrixWidth', 'settingsTab', 'clipboardEpoch']) {
        assert.deepEqual(after[kept], before[kept], kept);
      }
      for (const [dropped, value] of [['namedVaults', []], ['generatorHud', false], ['sessionBegan', 0], ['notice', null]]) {
        assert.deepEqual(after[dropped], value, dropped);
      }
    } finally {
      await context.close();
    }
  });

  // The vault locks while the page hears nothing of it; `notice` is how the page then learns it.
  const missedLock = (title, notice) =>
    it(title, async () => {
      await shell.invoke('open_vault', { password: PASSWORD });
      const { context, page, releaseEvents } = await openPage(browser, { blockEvents: true });
      // The page's own first reads after unlocking (items, vaults, pending requests) must be answered
      // before the lock: one answered after it says "locked" and would tell the page too early.
      let reads = 0;
      const isRead = (r) => r.url().includes('/__zorv/invoke');
      page.on('request', (r) => isRead(r) && reads++);
      const settled = (r) => isRead(r) && reads--;
      page.on('requestfinished', settled);
      page.on('requestfailed', settled);
      try {
        await page.goto(shell.pageUrl());
        await waitPhase(page, 'unlocked');
        await page.waitForFunction(() => window.__zorvTest.store().namedVaults.length > 0);
        for (let quiet = 0; quiet < 3; ) {
          await new Promise((r) => setTimeout(r, 100));
          quiet = reads === 0 ? quiet + 1 : 0;
        }
        await shell.invoke('lock_vault');
        assert.equal((await storeOf(page)).phase, 'unlocked');
        await notice(page, releaseEvents);
        await waitPhase(page, 'locked');
        const s = await storeOf(page);
        assert.equal(s.lockReason, null);
        assert.equal(s.notice, null);
      } finally {
        await context.close();
      }
    });

  // A change announced later makes the page read its items, and the program answers "locked".
  missedLock('a "locked" answer after a missed lock wipes without reason or notice', (_, releaseEvents) =>
    releaseEvents('event: zorv://items-changed\ndata: {}\n\n'),
  );
  missedLock('focusing the window after a missed lock wipes without reason or notice', (page) =>
    page.evaluate(() => window.dispatchEvent(new Event('focus'))),
  );
});

describe('menu choices', () => {
  let shell;
  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: null, k: 2, n: 3 });
  });
  after(async () => shell.stop());

  /** One choice as the window delivers it: the pushed event and the document event, sent together. */
  const choose = (id) =>
    Promise.all([shell.emit('zorv://menu-action', { id }), shell.emit('zorv-menu-action', id)]);
  /**
   * Until the page has taken every event sent so far: the stream carries events in order, so one sent
   * after them (a cleared clipboard, which only counts) reaches the page after them.
   */
  const delivered = async (page) => {
    const epoch = (await storeOf(page)).clipboardEpoch;
    await shell.emit('zorv://clipboard-cleared', {});
    await page.waitForFunction((e) => window.__zorvTest.store().clipboardEpoch > e, epoch);
  };

  it('runs one choice once, and the same choice a second apart twice', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await page.waitForFunction(() => window.__zorvTest.store().namedVaults.length > 0);
      await choose('show_sidebar');
      await delivered(page);
      assert.equal((await storeOf(page)).indexCollapsed, true);
      await page.waitForTimeout(1000);
      await choose('show_sidebar');
      await delivered(page);
      assert.equal((await storeOf(page)).indexCollapsed, false);
    } finally {
      await context.close();
    }
  });

  it('while locked opens the generator over the locked vault, and copy_password sends nothing', async () => {
    await shell.invoke('lock_vault');
    const { context, page, requests } = await openPage(browser);
    try {
      await page.goto(shell.pageUrl());
      await waitPhase(page, 'locked');
      const sent = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/__zorv/invoke')) sent.push(JSON.parse(r.postData()).cmd);
      });
      await choose('copy_password');
      await delivered(page);
      assert.deepEqual(sent.filter((c) => c.startsWith('copy')), []);
      await choose('tool_generator');
      await page.waitForSelector('.shell[data-surface="generator"]');
      await snap(page, 'generator-while-locked');
      assert.equal((await storeOf(page)).phase, 'locked');
      assert.ok(requests.length > 0);
    } finally {
      await context.close();
    }
  });
});

describe('sessions', () => {
  const DURESS = 'second door opens the garden';
  const MAIN = ['Main Ledger Alpha', 'Main Ledger Beta'];
  const DECOY = ['Garden Decoy One'];
  const note = (title) => ({ kind: 'note', title, tags: [], fields: [{ kind: 'text', name: 'body', value: title }] });
  let shell;
  before(async () => {
    shell = await startShell();
    await shell.invoke('create_vault', { password: PASSWORD, duressPassword: DURESS, k: 2, n: 3 });
    for (const title of MAIN) await shell.invoke('create_item', { draft: note(title) });
    await shell.invoke('lock_vault');
    await shell.invoke('open_vault', { password: DURESS });
    for (const title of DECOY) await shell.invoke('create_item', { draft: note(title) });
    await shell.invoke('lock_vault');
    await shell.invoke('open_vault', { password: PASSWORD });
  });
  after(async () => shell.stop());

  it('answers of the session before a lock reach neither the locked page nor the region unlocked next', async () => {
    const { context, page } = await openPage(browser);
    try {
      // Every title that enters the document, from the first byte on, with the region the test was in.
      await page.addInitScript((titles) => {
        window.__seen = [];
        new MutationObserver((mutations) => {
          for (const m of mutations) {
            const texts = m.type === 'characterData' ? [m.target.data] : [...m.addedNodes].map((n) => n.textContent ?? '');
            for (const text of texts) {
              for (const title of titles) if (text.includes(title)) window.__seen.push({ region: window.__region ?? 'main', title });
            }
          }
        }).observe(document, { childList: true, subtree: true, characterData: true });
      }, [...MAIN, ...DECOY]);

      // `mode` decides what happens to the page's next item list: answered by the program but held
      // back from the page ("fetch"), held before the program sees it ("hold"), or sent on late ("delay").
      let mode = 'pass';
      const held = [];
      await page.route('**/__zorv/invoke', async (route) => {
        if (JSON.parse(route.request().postData() ?? '{}').cmd !== 'list_items' || mode === 'pass') return route.continue();
        if (mode === 'delay') {
          await new Promise((r) => setTimeout(r, 700));
          return route.continue();
        }
        const response = mode === 'fetch' ? await route.fetch() : null;
        held.push({ route, response });
      });
      const finished = (request) =>
        new Promise((resolve) => {
          const done = (r) => r === request && resolve();
          page.on('requestfinished', done);
          page.on('requestfailed', done);
        });

      await page.goto(shell.pageUrl());
      await waitPhase(page, 'unlocked');
      await page.getByText(MAIN[1]).waitFor();

      mode = 'fetch';
      await shell.emit('zorv://items-changed', {});
      while (held.length < 1) await new Promise((r) => setTimeout(r, 20));
      mode = 'hold';
      await shell.emit('zorv://items-changed', {});
      while (held.length < 2) await new Promise((r) => setTimeout(r, 20));
      mode = 'pass';

      await shell.control('lock', { reason: 'timeout' });
      await waitPhase(page, 'locked');
      await page.evaluate(() => (window.__region = 'locked'));
      await page.getByText('Locked after a while idle.').waitFor();

      // The main region's list, read before the lock, and a read the program now answers "locked".
      const [answered, refused] = held;
      const refusedDone = finished(refused.route.request());
      await refused.route.continue();
      await refusedDone;
      const answeredDone = finished(answered.route.request());
      await answered.route.fulfill({ response: answered.response });
      await answeredDone;
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      const locked = await storeOf(page);
      assert.equal(locked.lockReason, 'timeout');
      assert.equal(await page.textContent('.lock__reason'), 'Locked after a while idle.');
      assert.deepEqual(locked.items, []);

      // Into the second region, whose own list comes late: until it does, the list stays empty.
      mode = 'delay';
      await page.evaluate(() => (window.__region = 'decoy'));
      await page.fill('#unlock-password', DURESS);
      await page.press('#unlock-password', 'Enter');
      await waitPhase(page, 'unlocked');
      await page.getByText(DECOY[0]).waitFor();

      const seen = await page.evaluate(() => window.__seen);
      const where = (region) => new Set(seen.filter((s) => s.region === region).map((s) => s.title));
      assert.deepEqual([...where('main')].sort(), [...MAIN].sort(), 'the observer saw the first region');
      assert.deepEqual([...where('locked')], []);
      assert.deepEqual([...where('decoy')], DECOY);
    } finally {
      await context.close();
    }
  });
});
