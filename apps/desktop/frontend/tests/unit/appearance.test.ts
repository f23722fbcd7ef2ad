import { describe, expect, it } from 'vitest';
import { THEMES, themeIsDark } from '../../src/appearance/themes';
import tokensText from '../browser/theme-tokens.json?raw';

// Each theme's tokens as the page's style sheet sets them (the browser tests read the same file); a
// theme that sets no surface keeps the default theme's.
const TOKENS: Record<string, { tokens: Record<string, string> }> = JSON.parse(tokensText);

function luminance(hex: string): number {
  const digits = hex.slice(1);
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits.slice(0, 6);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

describe('themes', () => {
  it.each(THEMES.map((t) => [t.id, t.dark] as const))('%s is dark exactly when its surface is (%s)', (id, dark) => {
    const surface = TOKENS[id].tokens['surface-base'] ?? TOKENS.mint.tokens['surface-base'];
    expect(luminance(surface) < 0.5).toBe(dark);
    expect(themeIsDark(id)).toBe(dark);
  });

  it('takes an unknown theme for the default one, a dark theme', () => {
    expect(themeIsDark('no-such-theme')).toBe(true);
  });
});
