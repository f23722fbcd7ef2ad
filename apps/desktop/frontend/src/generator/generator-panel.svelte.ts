// The generator panel's state: settings, the values the program generated (wiped when replaced, used
// or left), and the copy mark.

import type { CommandApi } from '../api/commands';
import { canGenerate, defaultGeneratorSettings, generateRequest, type GeneratorSettings } from '../items';

export const GENERATE_FAILED_TEXT = 'Could not generate.';

type GeneratorApi = Pick<CommandApi, 'generateSecret' | 'copyGenerated'>;

export class GeneratorPanelState {
  settings = $state<GeneratorSettings>(defaultGeneratorSettings());
  values = $state<string[]>([]);
  busy = $state(false);
  copiedSecs = $state<number | null>(null);
  error = $state<string | null>(null);

  constructor(private readonly api: GeneratorApi) {}

  /** The value on show: the first one generated, and none at all in passphrase mode. */
  get value(): string | null {
    if (this.settings.mode !== 'password') return null;
    return this.values[0] ?? null;
  }

  /**
   * Choosing a mode. Passphrases are not available, so their mode shows no value and forgets the
   * passwords drawn before: nothing can copy, use or save a value that is not on screen.
   */
  chooseMode(mode: 'password' | 'passphrase'): void {
    this.settings.mode = mode;
    this.copiedSecs = null;
    if (mode === 'password') void this.generate();
    else this.wipe();
  }

  get canGenerate(): boolean {
    return this.settings.mode === 'password' && canGenerate(this.settings.password);
  }

  wipe(): void {
    for (let i = 0; i < this.values.length; i++) this.values[i] = '';
    this.values = [];
  }

  async generate(): Promise<void> {
    if (this.busy || !this.canGenerate) return;
    this.busy = true;
    this.error = null;
    this.copiedSecs = null;
    try {
      const answer = (await this.api.generateSecret(generateRequest(this.settings))) as { values?: unknown };
      const values = Array.isArray(answer?.values) ? answer.values.filter((v): v is string => typeof v === 'string') : [];
      this.wipe();
      // Passphrase mode was chosen while the request ran: what came back is never shown.
      if (this.settings.mode === 'password') this.values = values;
      else values.fill('');
    } catch {
      this.error = GENERATE_FAILED_TEXT;
      this.wipe();
    } finally {
      this.busy = false;
    }
  }

  async copy(value: string | null = this.value): Promise<void> {
    if (value === null || this.settings.mode !== 'password') return;
    try {
      const answer = (await this.api.copyGenerated(value)) as { cleared_after_secs?: unknown };
      this.copiedSecs = typeof answer?.cleared_after_secs === 'number' ? answer.cleared_after_secs : 45;
    } catch {
      this.copiedSecs = null;
    }
  }

  /** Hands the shown value on and forgets every value. */
  take(): string | null {
    const value = this.value;
    this.wipe();
    return value;
  }
}
