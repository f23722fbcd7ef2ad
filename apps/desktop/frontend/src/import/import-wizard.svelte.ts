// The import wizard's state and steps. The program reads, matches and writes; the page only asks for a
// preview, shows its counts and row messages, and sends the chosen duplicate rule.

import type { CommandApi } from '../api/commands';
import type { ImportProgressPayload } from '../api/events';
import {
  type DuplicatePolicy,
  type ImportPreview,
  type ImportReport,
  type ImportSourceId,
  completionText,
  importErrorText,
  readPreview,
  readReport,
} from '../format/import';

export interface ImportHost {
  api: Pick<CommandApi, 'parseImportPreview' | 'executeImport'>;
  loadItems(): Promise<void>;
  succeed(text: string): void;
}

export class ImportWizard {
  source = $state<ImportSourceId | null>(null);
  password = $state('');
  withKeyfile = $state(false);
  awaitingPassword = $state(false);
  preview = $state<ImportPreview | null>(null);
  policy = $state<DuplicatePolicy>('skip');
  busy = $state(false);
  progress = $state<ImportProgressPayload | null>(null);
  // How far a KeePass key derivation is, while a preview waits for it.
  keyProgress = $state<ImportProgressPayload | null>(null);
  result = $state<ImportReport | null>(null);
  error = $state<string | null>(null);
  // Bumped by every reset, so an answer that arrives after one is dropped.
  private epoch = 0;

  constructor(private readonly host: ImportHost) {}

  get importing(): boolean {
    return this.busy && this.progress !== null;
  }

  /** "Choose file": a source is chosen, nothing runs, nothing is previewed and no password is awaited. */
  get canChooseFile(): boolean {
    return this.source !== null && !this.busy && this.preview === null && !this.awaitingPassword;
  }

  /** "Read database": a KeePass password is awaited and no error shows. */
  get canReadDatabase(): boolean {
    return this.awaitingPassword && this.error === null;
  }

  reset(): void {
    this.epoch += 1;
    this.source = null;
    this.clearChoice();
    this.busy = false;
    this.progress = null;
    this.keyProgress = null;
  }

  choose(source: ImportSourceId): void {
    if (this.busy) return;
    this.source = source;
    this.clearChoice();
  }

  private clearChoice(): void {
    this.password = '';
    this.withKeyfile = false;
    this.awaitingPassword = false;
    this.preview = null;
    this.policy = 'skip';
    this.result = null;
    this.error = null;
  }

  /** A menu's import request: that source, and its file panel at once. */
  async startFromMenu(source: ImportSourceId): Promise<void> {
    this.reset();
    this.choose(source);
    await this.startPreview(false);
  }

  async startPreview(reuseFile: boolean): Promise<void> {
    const source = this.source;
    if (source === null || this.busy) return;
    const epoch = this.epoch;
    this.busy = true;
    this.error = null;
    if (!reuseFile) {
      this.preview = null;
      this.result = null;
    }
    try {
      const keepass = source === 'keepass';
      const raw = await this.host.api.parseImportPreview(source, keepass ? this.password : null, this.withKeyfile, reuseFile);
      if (epoch !== this.epoch) return;
      const answer = readPreview(raw);
      if (answer.cancelled) return;
      if (answer.awaiting_password) {
        this.awaitingPassword = true;
        return;
      }
      this.preview = answer;
      this.policy = 'skip';
      this.awaitingPassword = false;
      this.password = '';
    } catch (code) {
      if (epoch !== this.epoch) return;
      this.error = importErrorText(code);
      // Lets "Try again" read the file already chosen with another password.
      if (source === 'keepass') this.awaitingPassword = true;
    } finally {
      if (epoch === this.epoch) {
        this.busy = false;
        this.keyProgress = null;
      }
    }
  }

  async runImport(): Promise<void> {
    const preview = this.preview;
    if (preview === null || this.busy) return;
    const epoch = this.epoch;
    this.busy = true;
    this.error = null;
    this.progress = { done: 0, total: preview.total_items };
    // Without duplicates the rule is never offered, so the first one is sent.
    const duplicates = preview.duplicates_detected > 0 ? this.policy : 'skip';
    try {
      const raw = await this.host.api.executeImport(preview.preview_id, { duplicates });
      if (epoch !== this.epoch) return;
      const report = readReport(raw);
      this.result = report;
      void this.host.loadItems();
      this.host.succeed(completionText(report.added));
    } catch (code) {
      if (epoch !== this.epoch) return;
      this.error = importErrorText(code);
    } finally {
      if (epoch === this.epoch) {
        this.busy = false;
        this.progress = null;
      }
    }
  }

  /** A "zorv://import-progress" event: the import's records while it runs, or, with the stage "key",
   * a KeePass key derivation while a preview waits for it. */
  progressed(payload: unknown): void {
    const p = (payload ?? {}) as Partial<ImportProgressPayload> & { stage?: unknown };
    if (typeof p.done !== 'number' || typeof p.total !== 'number') return;
    if (p.stage === 'key') {
      if (this.busy && this.progress === null) this.keyProgress = { done: p.done, total: p.total };
      return;
    }
    if (!this.importing) return;
    this.progress = { done: p.done, total: p.total };
  }
}
