// Starting zorv-headless and Debian's Chromium for the page's browser tests.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const BUILD_DIR = process.env.ZORV_BUILD_DIR;
if (!BUILD_DIR) throw new Error('ZORV_BUILD_DIR names the build directory');
export const HEADLESS = join(BUILD_DIR, 'apps', 'desktop', 'zorv-headless');
export const DIST = new URL('../../dist/', import.meta.url).pathname;
export const PASSWORD = 'correct horse battery staple';

const CHROMIUM_CANDIDATES = ['/usr/bin/chromium', '/usr/bin/chromium-browser'];

/**
 * One zorv-headless on a free port, its vault in a fresh temporary directory unless `vault` names one
 * (another shell's, say); `args` are added. The proxy's CA directory is in the fresh directory too
 * (`caDir`, not made), so that no test reads the user's own.
 */
export async function startShell({ args = [], vault: given } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zorv-page-'));
  const vault = given ?? join(dir, 'vault', 'vault.zorv');
  const caDir = join(dir, 'mitm');
  const proc = spawn(HEADLESS, ['--floor-kdf', '--vault', vault, ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ZORV_MITM_CA_DIR: caDir },
  });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('zorv-headless printed nothing')), 60_000);
    createInterface({ input: proc.stdout }).once('line', (l) => {
      clearTimeout(timer);
      resolve(l);
    });
    proc.once('exit', (code) => reject(new Error(`zorv-headless ended with ${code}`)));
  });
  const m = /^ZORV_HEADLESS port=(\d+) token=([0-9a-f]{32})$/.exec(line);
  if (!m) throw new Error(`unexpected start line ${line}`);
  const port = Number(m[1]);
  const token = m[2];
  const origin = `http://127.0.0.1:${port}`;

  const request = async (method, path, body) => {
    const res = await fetch(origin + path, {
      method,
      headers: { 'X-Zorv-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, value: text ? JSON.parse(text) : null };
  };

  return {
    port,
    token,
    origin,
    vault,
    caDir,
    /** The page's address, with the token in its fragment as the page expects it. */
    pageUrl: (path = '/') => `${origin}${path}#token=${token}`,
    /** The command's result; throws with the rejection. */
    async invoke(cmd, args = {}) {
      const { status, value } = await request('POST', '/__zorv/invoke', { cmd, args });
      if (status !== 200) throw new Error(`${cmd} rejected: ${JSON.stringify(value)}`);
      return value;
    },
    async control(path, body = {}) {
      const { status, value } = await request('POST', `/__zorv/test/${path}`, body);
      if (status !== 200) throw new Error(`${path}: ${status} ${JSON.stringify(value)}`);
      return value;
    },
    emit(event, payload) {
      return this.control('emit', { event, payload });
    },
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * How long a step waits for the page by default (Playwright's own is 30 s). The bound is for a page that
 * never gets there: a busy machine (two cores shared by four tests, or a load of 40) stretches each step.
 */
export const STEP_TIMEOUT_MS = 90_000;

/**
 * Debian's Chromium; every context it opens waits `STEP_TIMEOUT_MS` by default and, unless `motion`,
 * asks for reduced motion (a context's own `reducedMotion` still wins). The lock screen's globe turns on
 * every display frame and the scan lines and grain blend over the whole page; a headless Chromium draws
 * all of it in software: a quarter of what these suites cost the processor, nearly half of the layout
 * suite's. The suites that check layout and behaviour see the page as a user who turned motion off does;
 * the appearance suite, which checks the motion itself, keeps it.
 */
export async function launchBrowser({ motion = false } = {}) {
  const executablePath = CHROMIUM_CANDIDATES.find((p) => existsSync(p));
  if (!executablePath) throw new Error('Chromium is not installed (scripts/install-deps.sh installs it)');
  const browser = await chromium.launch({ executablePath, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext({ reducedMotion: motion ? 'no-preference' : 'reduce', ...options });
    context.setDefaultTimeout(STEP_TIMEOUT_MS);
    return context;
  };
  return browser;
}

/**
 * A page that records every request and every content-policy violation. `blockEvents` answers the
 * event stream with nothing until `releaseEvents(text)` hands it a stream body, so the page can miss
 * what the program announces.
 */
export async function openPage(browser, { blockEvents = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const page = await context.newPage();
  const requests = [];
  const violations = [];
  const consoleErrors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  await page.exposeFunction('__recordViolation', (v) => violations.push(v));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__recordViolation(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  let releaseEvents = () => {};
  if (blockEvents) {
    let streams = 0;
    const released = new Promise((r) => (releaseEvents = r));
    await page.route('**/__zorv/events*', async (route) => {
      streams += 1;
      // The first stream opens and ends at once; the reconnection gets what the test releases.
      const body = streams === 1 ? 'retry: 300\n\n' : `retry: 60000\n\n${await released}`;
      await route.fulfill({ status: 200, contentType: 'text/event-stream', body });
    });
  }
  return { context, page, requests, violations, consoleErrors, releaseEvents };
}

/**
 * Until `check()` (which may be async) holds, asked every 50 ms. The bound is for a page or program that
 * never gets there, not a measure of its speed: a busy machine stretches every step many fold.
 */
export async function until(check, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The phase on the page's root element, once it is `phase`. */
export async function waitPhase(page, phase) {
  await page.waitForSelector(`.root[data-phase="${phase}"]`);
}

export const storeOf = (page) => page.evaluate(() => window.__zorvTest.store());

/**
 * How many objects reachable in the page's script heap have a property named `name`, from a heap
 * snapshot (which collects the garbage first): a value the page dropped counts no more.
 */
export async function heapObjectsWithProperty(page, name) {
  const cdp = await page.context().newCDPSession(page);
  const chunks = [];
  cdp.on('HeapProfiler.addHeapSnapshotChunk', (e) => chunks.push(e.chunk));
  try {
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    await cdp.detach();
  }
  const heap = JSON.parse(chunks.join(''));
  const fields = heap.snapshot.meta.edge_fields;
  const types = heap.snapshot.meta.edge_types[fields.indexOf('type')];
  const [typeAt, nameAt] = [fields.indexOf('type'), fields.indexOf('name_or_index')];
  const property = types.indexOf('property');
  let count = 0;
  for (let i = 0; i < heap.edges.length; i += fields.length) {
    if (heap.edges[i + typeAt] === property && heap.strings[heap.edges[i + nameAt]] === name) count += 1;
  }
  return count;
}
