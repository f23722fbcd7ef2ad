// The settings surface's own state while it is shown: the one-second clock, the program's version, the
// biometric enrolment and the weekly update preference, and the optimistic toggles of its panes.

import type { CommandApi } from '../api/commands';
import type { Clock, TimerId } from '../format/clock';

export interface UpdaterPrefs {
  auto_check_weekly: boolean;
  last_checked_unix: number | null;
  last_seen_version: string | null;
}

export interface SettingsHost {
  api: CommandApi;
  clock: Clock;
  failFrom(error: unknown): unknown;
}

function readPrefs(raw: unknown): UpdaterPrefs {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    auto_check_weekly: r.auto_check_weekly !== false,
    last_checked_unix: typeof r.last_checked_unix === 'number' ? r.last_checked_unix : null,
    last_seen_version: typeof r.last_seen_version === 'string' ? r.last_seen_version : null,
  };
}

export class SettingsSession {
  now = $state(0);
  version = $state<string | null>(null);
  biometricEnrolled = $state(false);
  weekly = $state(true);
  lastChecked = $state<number | null>(null);
  weeklyBusy = $state(false);
  private timer: TimerId | null = null;

  constructor(private readonly host: SettingsHost) {
    this.now = host.clock.now();
  }

  /** Starts the clock and the one-time reads; returns the stop. */
  start(): () => void {
    this.timer = this.host.clock.setInterval(() => (this.now = this.host.clock.now()), 1000);
    this.host.api
      .vaultStatus()
      .then((s) => (this.biometricEnrolled = s.biometric_enrolled === true))
      .catch((err) => this.host.failFrom(err));
    this.host.api
      .appVersion()
      .then((v) => (this.version = v))
      .catch(() => {});
    return () => {
      if (this.timer !== null) this.host.clock.clearInterval(this.timer);
      this.timer = null;
    };
  }

  async loadUpdaterPrefs(): Promise<UpdaterPrefs | null> {
    try {
      const prefs = readPrefs(await this.host.api.getUpdaterPrefs());
      this.weekly = prefs.auto_check_weekly;
      this.lastChecked = prefs.last_checked_unix;
      return prefs;
    } catch (err) {
      this.host.failFrom(err);
      return null;
    }
  }

  /** Shows the new state at once; writes it over what the file holds now; shows the old state on failure. */
  async toggleWeekly(): Promise<void> {
    if (this.weeklyBusy) return;
    const before = this.weekly;
    const wanted = !before;
    this.weekly = wanted;
    this.weeklyBusy = true;
    try {
      const current = readPrefs(await this.host.api.getUpdaterPrefs());
      this.lastChecked = current.last_checked_unix;
      await this.host.api.setUpdaterPrefs({
        auto_check_weekly: wanted,
        last_checked_unix: current.last_checked_unix,
        last_seen_version: current.last_seen_version,
      });
    } catch (err) {
      this.weekly = before;
      this.host.failFrom(err);
    } finally {
      this.weeklyBusy = false;
    }
  }
}

/**
 * An ON/OFF switch backed by a command: it reads its state once, shows a press at once, and returns
 * to the old state when the write fails.
 */
export class OptimisticToggle {
  on = $state<boolean | null>(null);
  busy = $state(false);

  constructor(
    private readonly read: () => Promise<boolean>,
    private readonly write: (on: boolean) => Promise<unknown>,
    private readonly whenUnreadable: boolean,
    private readonly failFrom: (error: unknown) => unknown,
  ) {}

  async load(): Promise<void> {
    try {
      this.on = (await this.read()) === true;
    } catch (err) {
      this.on = this.whenUnreadable;
      this.failFrom(err);
    }
  }

  async press(): Promise<void> {
    if (this.busy || this.on === null) return;
    const before = this.on;
    this.on = !before;
    this.busy = true;
    try {
      await this.write(!before);
    } catch (err) {
      this.on = before;
      this.failFrom(err);
    } finally {
      this.busy = false;
    }
  }
}
