// The settings slice: the look (phosphor, typeface, text size), the auto-lock delay, and what the
// program says of the platform it runs on.

import type { PlatformCaps } from '../api/types';
import {
  DEFAULT_PHOSPHOR,
  DEFAULT_TEXT_SIZE,
  DEFAULT_TYPEFACE,
  validPhosphor,
  validTextSize,
  validTypeface,
} from '../appearance/themes';
import { Slice } from './slice';

export const DEFAULT_AUTO_LOCK_SECS = 300;

/** The platform record until `platform_caps` answers: the one this program runs on. */
export const DEFAULT_PLATFORM: PlatformCaps = {
  os: 'linux',
  biometric: 'none',
  file_manager: 'Files',
  modifier: 'ctrl',
  time_machine: false,
};

/** How the page names the biometric method. */
export function biometricLabel(platform: PlatformCaps): string {
  if (platform.biometric === 'windows_hello') return 'Windows Hello';
  if (platform.biometric === 'touch_id') return 'Touch ID';
  return 'Biometric unlock';
}

export class SettingsSlice extends Slice {
  phosphor = $state(DEFAULT_PHOSPHOR);
  typeface = $state(DEFAULT_TYPEFACE);
  textSize = $state(DEFAULT_TEXT_SIZE);
  autoLockSecs = $state(DEFAULT_AUTO_LOCK_SECS);
  platform = $state<PlatformCaps>({ ...DEFAULT_PLATFORM });

  async loadSettings(): Promise<void> {
    const { session } = this.root;
    const generation = session.generation;
    try {
      const s = await this.api.getSettings();
      if (!session.current(generation)) return;
      this.autoLockSecs = s.auto_lock_timeout_secs;
      this.phosphor = validPhosphor(s.phosphor);
      this.typeface = validTypeface(s.typeface);
      this.textSize = validTextSize(s.text_size);
    } catch (err) {
      session.failFrom(err, generation);
    }
  }

  setAutoLockTimeout(secs: number): Promise<boolean> {
    const { session } = this.root;
    return session.write(async (generation) => {
      await this.api.setAutoLockTimeout(secs);
      if (session.current(generation)) this.autoLockSecs = secs;
    });
  }

  setPhosphor(id: string): Promise<boolean> {
    this.phosphor = id;
    return this.root.session.write(() => this.api.setPhosphor(id));
  }

  setTypeface(id: string): Promise<boolean> {
    this.typeface = id;
    return this.root.session.write(() => this.api.setTypeface(id));
  }

  setTextSize(id: string): Promise<boolean> {
    this.textSize = id;
    return this.root.session.write(() => this.api.setTextSize(id));
  }

  /** The look stays for the lock screen; the vault's own delay goes with the vault. */
  wipe(): void {
    this.autoLockSecs = DEFAULT_AUTO_LOCK_SECS;
  }
}
