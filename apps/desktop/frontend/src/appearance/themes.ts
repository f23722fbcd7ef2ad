// The three appearance choices and the body classes that show them. The default of each kind has no
// class; at most one class of each kind is on the body at a time.

export interface Choice {
  id: string;
  label: string;
  className: string | null;
}

export interface Theme extends Choice {
  group: 'Included' | 'Dark' | 'Light';
  /** Light text on a dark surface; the window's own menus and pop-ups follow it. */
  dark: boolean;
}

/** In the order and groups of the theme picker. */
export const THEMES: readonly Theme[] = [
  { id: 'mint', label: 'Phosphor mint (default)', group: 'Included', className: null, dark: true },
  { id: 'morning_oats', label: 'Morning Oats', group: 'Included', className: 'hud-morning-oats', dark: false },
  { id: 'cyan', label: 'Cyan terminal', group: 'Dark', className: 'hud-cyan', dark: true },
  { id: 'amber', label: 'Amber CRT', group: 'Dark', className: 'hud-amber', dark: true },
  { id: 'slate', label: 'Monochrome slate', group: 'Dark', className: 'hud-slate', dark: true },
  { id: 'pink', label: 'Mexican pink', group: 'Dark', className: 'hud-pink', dark: true },
  { id: 'rosso', label: 'Italian Rosso', group: 'Dark', className: 'hud-rosso', dark: true },
  { id: 'gold', label: 'Deus Ex Gold', group: 'Dark', className: 'hud-gold', dark: true },
  { id: 'ivory', label: 'Ivory', group: 'Light', className: 'hud-ivory', dark: false },
  { id: 'rosa_pastel', label: 'Rosa Pastel', group: 'Light', className: 'hud-rosa-pastel', dark: false },
  { id: 'winter_green', label: 'Winter Green', group: 'Light', className: 'hud-winter-green', dark: false },
  { id: 'paper', label: 'Paper', group: 'Light', className: 'hud-paper', dark: false },
  { id: 'workers_orange', label: 'Workers Orange', group: 'Light', className: 'hud-workers-orange', dark: false },
  { id: 'peppermint', label: 'Peppermint', group: 'Light', className: 'hud-peppermint', dark: false },
];

/** Whether a theme is a dark one; an unknown id is the default theme's, which is. */
export const themeIsDark = (id: string): boolean => (THEMES.find((t) => t.id === id) ?? THEMES[0]).dark;

/** The valid theme ids, in the order the program lists them. */
export const PHOSPHOR_IDS = [
  'mint',
  'cyan',
  'amber',
  'slate',
  'pink',
  'rosso',
  'gold',
  'ivory',
  'rosa_pastel',
  'winter_green',
  'paper',
  'morning_oats',
  'workers_orange',
  'peppermint',
] as const;

export const TYPEFACES: readonly Choice[] = [
  { id: 'jetbrains', label: 'JetBrains Mono — default HUD', className: null },
  { id: 'plex', label: 'IBM Plex Mono — industrial retro', className: 'face-plex' },
  { id: 'fira', label: 'Fira Code — technical clean', className: 'face-fira' },
  { id: 'inter', label: 'Inter UI — modern sans', className: 'face-inter' },
];

export const TEXT_SIZES: readonly Choice[] = [
  { id: 'small', label: 'Small', className: 'type-small' },
  { id: 'medium', label: 'Medium (default)', className: null },
  { id: 'large', label: 'Large', className: 'type-large' },
  { id: 'extra_large', label: 'Extra large', className: 'type-extra-large' },
];

export const DEFAULT_PHOSPHOR = 'mint';
export const DEFAULT_TYPEFACE = 'jetbrains';
export const DEFAULT_TEXT_SIZE = 'medium';

const known = (list: readonly { id: string }[], id: unknown, fallback: string): string =>
  typeof id === 'string' && list.some((c) => c.id === id) ? id : fallback;

export const validPhosphor = (id: unknown): string => known(THEMES, id, DEFAULT_PHOSPHOR);
export const validTypeface = (id: unknown): string => known(TYPEFACES, id, DEFAULT_TYPEFACE);
export const validTextSize = (id: unknown): string => known(TEXT_SIZES, id, DEFAULT_TEXT_SIZE);

const ALL_CLASSES = [...THEMES, ...TYPEFACES, ...TEXT_SIZES]
  .map((c) => c.className)
  .filter((c): c is string => c !== null);

export interface Appearance {
  phosphor: string;
  typeface: string;
  textSize: string;
}

/** The body classes for a choice: one of each kind unless it is that kind's default. */
export function appearanceClasses(a: Appearance): string[] {
  return [
    THEMES.find((t) => t.id === a.phosphor)?.className,
    TYPEFACES.find((t) => t.id === a.typeface)?.className,
    TEXT_SIZES.find((t) => t.id === a.textSize)?.className,
  ].filter((c): c is string => typeof c === 'string');
}

export function applyAppearance(body: { classList: DOMTokenList }, a: Appearance): void {
  body.classList.remove(...ALL_CLASSES);
  body.classList.add(...appearanceClasses(a));
}
