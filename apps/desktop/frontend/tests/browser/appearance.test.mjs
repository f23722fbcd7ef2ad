// Themes, typefaces and text sizes as Chromium renders the built style sheet, and a specimen of the
// shared classes in every theme, saved under <build>/screens/.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, launchBrowser, openPage, startShell, waitPhase } from './shell.mjs';

// Each theme's tokens, as the appearance settings define them (mint: the defaults).
const THEMES = JSON.parse(readFileSync(new URL('./theme-tokens.json', import.meta.url), 'utf8'));
const ALL_CLASSES = Object.values(THEMES).map((t) => t.class).filter(Boolean);

/** A token value as written: lower case, a leading zero of a fraction dropped, palette references resolved. */
const norm = (v) =>
  v
    .trim()
    .toLowerCase()
    .replace(/var\(--(amber-\d)\)/g, (_, name) => THEMES.mint.tokens[name])
    .replace(/(^|[\s(,])0\./g, '$1.');

const SPECIMEN = `
<div id="specimen" style="position:fixed;inset:0;z-index:3;padding:24px;display:grid;gap:16px;
  grid-template-columns:1fr 1fr;align-content:start;background:var(--surface-base);overflow:auto">
  <div style="display:flex;flex-direction:column;gap:12px">
    <p class="hud-kicker">Kicker · shared classes</p>
    <h2 class="hud-title">Specimen title</h2>
    <p class="hud-sub">Sub line 0123456789</p>
    <div class="hud-meta"><span>Items 00,042</span><span class="live">Live</span><span>v3</span></div>
    <hr class="hud-rule" />
    <div style="display:flex;gap:8px;flex-wrap:wrap">
      <button class="button">Primary</button><button class="button button--quiet">Quiet</button>
      <button class="button button--ghost">Ghost</button><button class="button button--danger">Danger</button>
      <button class="button button--lock">Lock</button><button class="hud-exit">Exit</button>
      <button class="button" disabled>Disabled</button>
    </div>
    <div class="notice">A failure notice in its quiet frame.</div>
    <div class="notice success">A success notice.</div>
    <p class="muted">Muted text</p><p class="tertiary">Tertiary text</p>
  </div>
  <div style="display:flex;flex-direction:column;gap:12px">
    <div class="field"><label>Field label</label><input class="input" placeholder="Placeholder" /></div>
    <div class="field"><label>Password</label><input class="input" type="password" value="hunter2hunter2" /></div>
    <div class="field"><label>Select</label><select class="input"><optgroup label="Dark"><option>Amber CRT</option></optgroup></select></div>
    <div>Revealed: <span data-secret>s3cr3t-v4lue-0123</span> Masked: <span data-secret-mask>••••••••••••</span></div>
    <div class="hud-brackets" style="padding:16px"><span class="arm tl"></span><span class="arm tr"></span>
      <span class="arm bl"></span><span class="arm br"></span>Bracketed box</div>
    <div style="display:flex;gap:8px"><button class="hud-switch" aria-pressed="true">On</button>
      <button class="hud-switch" aria-pressed="false">Off</button></div>
    <label class="hud-check"><input type="checkbox" checked /> Checked</label>
    <label class="hud-check"><input type="checkbox" /> Unchecked</label>
    <input type="range" class="hud-slider" style="--hud-slider-fill:60%" value="60" />
    <div style="display:flex;gap:4px">${[0, 1, 2, 3, 4]
      .map((i) => `<span style="width:40px;height:6px;background:var(--strength-fill-${i})"></span>`)
      .join('')}</div>
  </div>
</div>`;

let browser;
let shell;
let session;

before(async () => {
  browser = await launchBrowser({ motion: true });
  shell = await startShell();
  session = await openPage(browser);
  await session.page.goto(shell.pageUrl());
  await waitPhase(session.page, 'onboarding');
});
after(async () => {
  await session?.context.close();
  await browser?.close();
  await shell?.stop();
});

const setClasses = (page, classes) =>
  page.evaluate(
    ([all, add]) => {
      document.body.classList.remove(...all);
      document.body.classList.add(...add);
    },
    [ALL_CLASSES.concat(['face-plex', 'face-fira', 'face-inter', 'type-small', 'type-large', 'type-extra-large']), classes],
  );

const tokens = (page, names) =>
  page.evaluate(
    (list) => Object.fromEntries(list.map((n) => [n, getComputedStyle(document.body).getPropertyValue(`--${n}`)])),
    names,
  );

describe('themes', () => {
  for (const [id, theme] of Object.entries(THEMES)) {
    it(`${id} sets its ${Object.keys(theme.tokens).length} tokens`, async () => {
      const { page } = session;
      await setClasses(page, theme.class ? [theme.class] : []);
      const got = await tokens(page, Object.keys(theme.tokens));
      for (const [name, value] of Object.entries(theme.tokens)) {
        assert.equal(norm(got[name]), norm(value), `${id} --${name}`);
      }
      // A token the theme leaves alone but defines from the accent follows the theme's accent.
      if (!('glow' in theme.tokens)) {
        const accent = norm(theme.tokens['accent-primary']);
        const derived = await tokens(page, ['glow', 'scanline', 'kind-glyph-fg']);
        assert.ok(norm(derived.glow).includes(accent), `${id} --glow: ${derived.glow}`);
        assert.ok(norm(derived.scanline).includes(accent), `${id} --scanline: ${derived.scanline}`);
        assert.equal(norm(derived['kind-glyph-fg']), accent, `${id} --kind-glyph-fg`);
      }

      mkdirSync(join(BUILD_DIR, 'screens'), { recursive: true });
      await page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), SPECIMEN);
      await page.screenshot({ path: join(BUILD_DIR, 'screens', `specimen-${id}.png`) });
      await page.evaluate(() => document.getElementById('specimen')?.remove());
    });
  }

  it('switching back to the default removes the class and brings the defaults back', async () => {
    const { page } = session;
    await setClasses(page, ['hud-ivory']);
    await setClasses(page, []);
    assert.equal(await page.evaluate(() => document.body.className), '');
    assert.equal(norm((await tokens(page, ['surface-base']))['surface-base']), '#050706');
  });
});

describe('type', () => {
  for (const [cls, px] of [['type-small', '12px'], ['', '13px'], ['type-large', '14px'], ['type-extra-large', '16px']]) {
    it(`body text at ${cls || 'medium'} is ${px}`, async () => {
      const { page } = session;
      await setClasses(page, cls ? [cls] : []);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontSize), px);
    });
  }

  it('the Inter face changes interface text only; secrets stay in JetBrains Mono', async () => {
    const { page } = session;
    await setClasses(page, ['face-inter']);
    const fonts = await page.evaluate(() => {
      const secret = document.createElement('span');
      secret.setAttribute('data-secret', '');
      document.body.append(secret);
      const out = { body: getComputedStyle(document.body).fontFamily, secret: getComputedStyle(secret).fontFamily };
      secret.remove();
      return out;
    });
    assert.match(fonts.body, /^Inter/);
    assert.match(fonts.secret, /^"JetBrains Mono"/);
  });

  it('draws no scan lines or grain under reduced motion', async () => {
    const { page } = session;
    const shown = () =>
      page.evaluate(() => [...document.querySelectorAll('.atmosphere')].map((e) => getComputedStyle(e).display));
    assert.deepEqual(await shown(), ['block', 'block']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await shown(), ['none', 'none']);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
  });
});
