// The fixed lists the help dialogs show: the menu keys, written for the platform's modifier, and the
// components this build is made of with their licences.

import type { PlatformCaps } from '../api/types';

/** A key chord in parts: modifiers by role, then the key. */
interface Chord {
  mods: ('cmd' | 'alt' | 'shift' | 'ctrl')[];
  key: string;
}

interface ShortcutEntry {
  action: string;
  chord: Chord | null;
  /** A key the platform binds in place of the chord (full screen has its own key outside the Mac). */
  other?: string;
}

const SHORTCUTS: readonly ShortcutEntry[] = [
  { action: 'New Item', chord: { mods: ['cmd'], key: 'N' } },
  { action: 'Settings', chord: { mods: ['cmd'], key: ',' } },
  { action: 'Search Vault', chord: { mods: ['cmd'], key: 'F' } },
  { action: 'Lock Vault', chord: { mods: ['cmd'], key: 'L' } },
  { action: 'Edit Item', chord: { mods: ['cmd'], key: 'E' } },
  { action: 'Delete Item', chord: { mods: ['cmd'], key: '⌫' }, other: '' },
  { action: 'Reveal Secret', chord: { mods: ['cmd', 'shift'], key: 'R' } },
  { action: 'Key Generator', chord: { mods: ['cmd', 'alt'], key: 'G' } },
  { action: 'Show Sidebar', chord: { mods: ['cmd', 'alt'], key: 'S' } },
  { action: 'Health Center', chord: { mods: ['cmd', 'shift'], key: 'H' } },
  { action: 'Reveal Vault in {fm}', chord: { mods: ['cmd', 'alt'], key: 'R' } },
  { action: 'Full Screen', chord: { mods: ['cmd', 'ctrl'], key: 'F' }, other: 'F11' },
];

const MAC_SYMBOLS = { cmd: '⌘', alt: '⌥', shift: '⇧', ctrl: '⌃' } as const;
const PC_NAMES = { cmd: 'Ctrl', alt: 'Alt', shift: 'Shift', ctrl: 'Ctrl' } as const;

/** Each action and its keys ("" when the menu gives it none), as this platform's menus bind them. */
export function shortcutRows(platform: Pick<PlatformCaps, 'modifier' | 'file_manager'>): { action: string; keys: string }[] {
  const mac = platform.modifier === 'command';
  return SHORTCUTS.map((s) => {
    const action = s.action.replace('{fm}', platform.file_manager);
    if (mac && s.chord) return { action, keys: s.chord.mods.map((m) => MAC_SYMBOLS[m]).join('') + s.chord.key };
    if (s.other !== undefined || !s.chord) return { action, keys: s.other ?? '' };
    return { action, keys: [...s.chord.mods.map((m) => PC_NAMES[m]), s.chord.key].join('+') };
  });
}

/** In the order of their roles: window, page, records, key derivation, cryptography, runtime, TLS, text, strength. */
export const LICENSES: readonly { name: string; license: string }[] = [
  { name: 'WebKitGTK and GTK', license: 'LGPL-2.1-or-later AND BSD-2-Clause' },
  { name: 'Svelte', license: 'MIT' },
  { name: 'nlohmann-json', license: 'MIT' },
  { name: 'libargon2', license: 'CC0-1.0 OR Apache-2.0' },
  { name: 'libsodium', license: 'ISC' },
  { name: 'Boost', license: 'BSL-1.0' },
  { name: 'OpenSSL', license: 'Apache-2.0' },
  { name: 'ICU', license: 'MIT' },
  { name: 'zxcvbn-c', license: 'MIT' },
];
