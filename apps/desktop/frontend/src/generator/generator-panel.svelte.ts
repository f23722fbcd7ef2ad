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

  get value(): string | null {
    return this.values[0] ?? null;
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
      this.values = values;
    } catch {
      this.error = GENERATE_FAILED_TEXT;
      this.wipe();
    } finally {
      this.busy = false;
    }
  }

  async copy(value: string | null = this.value): Promise<void> {
    if (value === null) return;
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
