import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../../src/api/commands';
import { ImportWizard } from '../../src/import/import-wizard.svelte';
import {
  completionText,
  duplicatesText,
  failedRowsText,
  importErrorText,
  leftOutText,
  previewSummary,
  readPreview,
  readReport,
  rowProblemText,
} from '../../src/format/import';
import { FakeTransport } from './support';

const preview = (over: Record<string, unknown> = {}) => ({
  cancelled: false,
  awaiting_password: false,
  preview_id: 'p1',
  total_items: 2,
  by_kind: [{ kind: 'login', count: 2 }],
  duplicates_detected: 0,
  errors: [],
  ...over,
});

describe('import texts', () => {
  it.each([
    [{ total_items: 4, by_kind: [{ kind: 'login', count: 3 }, { kind: 'credit_card', count: 1 }] }, '3 logins, 1 credit card found.'],
    [{ total_items: 2, by_kind: [{ kind: 'note', count: 1 }, { kind: 'login', count: 0 }, { kind: 'authenticator', count: 1 }] }, '1 note, 1 authenticator found.'],
    [{ total_items: 2, by_kind: [{ kind: 'credit_card', count: 2 }] }, '2 credit cards found.'],
    [{ total_items: 250_001, by_kind: [{ kind: 'login', count: 250_000 }, { kind: 'wifi', count: 1 }] }, '250,000 logins, 1 Wi-Fi network found.'],
    [{ total_items: 1000, by_kind: [{ kind: 'login', count: 0 }] }, '1,000 items found.'],
    [{ total_items: 0, by_kind: [{ kind: 'login', count: 0 }] }, 'No items found.'],
    [{ total_items: 5, by_kind: [{ kind: 'login', count: 0 }] }, '5 items found.'],
    [{ total_items: 5, by_kind: [] }, '5 items found.'],
  ])('summarises %j as %s', (p, text) => {
    expect(previewSummary(p)).toBe(text);
  });

  it.each([
    [0, null, 'Import complete. 0 items added.', null],
    [1, '1 potential duplicate detected.', 'Import complete. 1 item added.', '1 row skipped.'],
    [2, '2 potential duplicates detected.', 'Import complete. 2 items added.', '2 rows skipped.'],
  ])('counts %i in the singular only for one', (n, dup, done, failed) => {
    expect(duplicatesText(n)).toBe(dup);
    expect(completionText(n)).toBe(done);
    expect(failedRowsText(n)).toBe(failed);
  });

  it('gives each code its own text and unknown ones the fallback', () => {
    expect(importErrorText('import_failed')).toBe('The file could not be imported. Nothing in the vault was changed.');
    expect(importErrorText('storage')).toBe('Could not write the vault. Nothing was changed on disk.');
    expect(importErrorText('locked')).toBe('The file could not be imported.');
    expect(importErrorText('no such code')).toBe('The file could not be imported.');
    expect(rowProblemText({ index: 3, detail: '<b>x</b>' })).toBe('Row 3: <b>x</b>');
  });

  it('keeps only well-formed values of an answer', () => {
    expect(
      readPreview({
        cancelled: 'yes',
        preview_id: 7,
        total_items: -3,
        by_kind: [{ kind: 'login', count: 2.9 }, { count: 1 }, null, { kind: 'note', count: 'x' }],
        duplicates_detected: Number.NaN,
        errors: [{ index: 4, detail: 9 }, 'row'],
        left_out: [{ what: 'attachment', count: 2, rows: [3, 'x', 7] }, { what: 5, count: 1 }, { what: 'identity', count: 0 }],
      }),
    ).toEqual({
      cancelled: false,
      awaiting_password: false,
      preview_id: '',
      total_items: 0,
      by_kind: [{ kind: 'login', count: 2 }, { kind: 'note', count: 0 }],
      duplicates_detected: 0,
      errors: [{ index: 4, detail: '' }],
      left_out: [{ what: 'attachment', count: 2, rows: [3, 7] }],
    });
    expect(readReport({ added: 2, overwritten: 1, failed: 3 })).toEqual({ added: 2, overwritten: 1, skipped: 0, failed: 3, left_out: [] });
    expect(readReport(null)).toEqual({ added: 0, overwritten: 0, skipped: 0, failed: 0, left_out: [] });
  });

  it.each([
    [{ what: 'attachment', count: 1, rows: [4] }, 'Left out: 1 attachment (row 4).'],
    [{ what: 'attachment', count: 3, rows: [2, 9] }, 'Left out: 3 attachments (rows 2, 9).'],
    [{ what: 'identity', count: 2, rows: [1, 5] }, 'Left out: 2 identities (rows 1, 5).'],
    [{ what: 'field of unknown form', count: 2, rows: [6] }, 'Left out: 2 fields of unknown form (row 6).'],
    [{ what: 'passkey', count: 12, rows: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] }, 'Left out: 12 passkeys (rows 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, …).'],
  ])('says what was left out: %j', (l, text) => {
    expect(leftOutText(l)).toBe(text);
  });

  it('tells each refusal by its reason, and a code without a known reason by the code', () => {
    expect(importErrorText({ code: 'import_failed', reason: 'encrypted_export' })).toBe(
      'This export is encrypted; export it again unencrypted.',
    );
    expect(importErrorText({ code: 'import_failed', reason: 'wrong_key' })).toBe(
      'The password or key file does not open this database.',
    );
    // A key derivation whose process was killed is not told as a damaged file.
    expect(importErrorText({ code: 'import_failed', reason: 'kdf_ended' })).toBe(
      'The key derivation stopped before it finished; the system may have run short of memory. Nothing was imported: try again.',
    );
    // A file that cannot be read is not told as a failed vault write.
    expect(importErrorText({ code: 'storage', reason: 'file_unreadable' })).toBe(
      'The file could not be read. Nothing in the vault was changed.',
    );
    expect(importErrorText({ code: 'import_failed', reason: 'some_new_reason' })).toBe(
      'The file could not be imported. Nothing in the vault was changed.',
    );
    expect(importErrorText({ code: 'locked', reason: null })).toBe('The file could not be imported.');
  });
});

function wizardWith(t: FakeTransport) {
  const notices: string[] = [];
  let reloads = 0;
  const wizard = new ImportWizard({
    api: createCommandApi(t),
    loadItems: async () => {
      reloads += 1;
    },
    succeed: (text) => notices.push(text),
  });
  return { wizard, notices, reloads: () => reloads };
}

const previewArgs = (t: FakeTransport) => t.calls.filter((c) => c.cmd === 'parse_import_preview').map((c) => c.args);

describe('the import wizard', () => {
  it('previews a browser file and imports it with the chosen rule, following progress', async () => {
    const t = new FakeTransport().reply('parse_import_preview', preview({ duplicates_detected: 1 }));
    const { wizard, notices, reloads } = wizardWith(t);
    wizard.choose('chrome');
    expect(wizard.canChooseFile).toBe(true);
    await wizard.startPreview(false);
    expect(previewArgs(t)).toEqual([{ format: 'chrome', password: null, withKeyfile: false, reuseFile: false }]);
    expect(wizard.preview?.preview_id).toBe('p1');
    expect(wizard.canChooseFile).toBe(false);

    let finish: (v: unknown) => void = () => {};
    t.reply('execute_import', () => new Promise((r) => (finish = r)));
    wizard.policy = 'overwrite';
    const running = wizard.runImport();
    expect(wizard.progress).toEqual({ done: 0, total: 2 });
    wizard.progressed({ done: 1, total: 2 });
    expect(wizard.progress).toEqual({ done: 1, total: 2 });
    wizard.progressed({ done: 'x' });
    expect(wizard.progress).toEqual({ done: 1, total: 2 });
    await wizard.runImport(); // ignored while busy
    finish({ added: 1, overwritten: 1, skipped: 0, failed: 2 });
    await running;

    expect(t.calls.filter((c) => c.cmd === 'execute_import').map((c) => c.args)).toEqual([
      { previewId: 'p1', resolution: { duplicates: 'overwrite' } },
    ]);
    expect(wizard.result).toEqual({ left_out: [], added: 1, overwritten: 1, skipped: 0, failed: 2 });
    expect([wizard.busy, wizard.progress]).toEqual([false, null]);
    expect(notices).toEqual(['Import complete. 1 item added.']);
    expect(reloads()).toBe(1);
    // Progress after the import is over changes nothing.
    wizard.progressed({ done: 2, total: 2 });
    expect(wizard.progress).toBeNull();
  });

  it('sends "skip" when the rule was never offered', async () => {
    const t = new FakeTransport().reply('parse_import_preview', preview()).reply('execute_import', { added: 2 });
    const { wizard } = wizardWith(t);
    wizard.choose('bitwarden');
    await wizard.startPreview(false);
    wizard.policy = 'keep_both';
    await wizard.runImport();
    expect(t.calls.find((c) => c.cmd === 'execute_import')?.args.resolution).toEqual({ duplicates: 'skip' });
  });

  it('asks for a KeePass password, then reads the file already chosen; a wrong one keeps the password', async () => {
    const t = new FakeTransport().reply('parse_import_preview', preview({ awaiting_password: true }));
    const { wizard } = wizardWith(t);
    wizard.choose('keepass');
    await wizard.startPreview(false);
    expect([wizard.awaitingPassword, wizard.canChooseFile, wizard.canReadDatabase]).toEqual([true, false, true]);

    // The core's answer to a wrong password or key file.
    t.reject('parse_import_preview', { code: 'import_failed', reason: 'wrong_key' });
    wizard.password = 'wrong';
    wizard.withKeyfile = true;
    await wizard.startPreview(true);
    expect(wizard.error).toBe('The password or key file does not open this database.');
    expect([wizard.password, wizard.awaitingPassword, wizard.canReadDatabase]).toEqual(['wrong', true, false]);

    t.reply('parse_import_preview', preview());
    wizard.password = 'right';
    await wizard.startPreview(true);
    expect(previewArgs(t)).toEqual([
      { format: 'keepass', password: '', withKeyfile: false, reuseFile: false },
      { format: 'keepass', password: 'wrong', withKeyfile: true, reuseFile: true },
      { format: 'keepass', password: 'right', withKeyfile: true, reuseFile: true },
    ]);
    expect([wizard.password, wizard.awaitingPassword, wizard.error, wizard.preview?.total_items]).toEqual(['', false, null, 2]);
  });

  it('leaves everything as it was on a cancelled panel, and shows failures in the panel', async () => {
    const t = new FakeTransport().reply('parse_import_preview', preview({ cancelled: true }));
    const { wizard, notices } = wizardWith(t);
    wizard.choose('chrome');
    await wizard.startPreview(false);
    expect([wizard.preview, wizard.error, wizard.busy, wizard.awaitingPassword]).toEqual([null, null, false, false]);

    t.reject('parse_import_preview', 'import_failed');
    await wizard.startPreview(false);
    expect(wizard.error).toBe('The file could not be imported. Nothing in the vault was changed.');
    expect(wizard.awaitingPassword).toBe(false);

    t.reply('parse_import_preview', preview()).reject('execute_import', 'locked');
    await wizard.startPreview(false);
    expect(wizard.error).toBeNull();
    await wizard.runImport();
    expect([wizard.error, wizard.result, wizard.busy, wizard.progress]).toEqual(['The file could not be imported.', null, false, null]);
    expect(notices).toEqual([]);
  });

  it('drops an answer that arrives after a reset, and a new source clears the last one', async () => {
    let finish: (v: unknown) => void = () => {};
    const t = new FakeTransport().reply('parse_import_preview', () => new Promise((r) => (finish = r)));
    const { wizard } = wizardWith(t);
    const pending = wizard.startFromMenu('bitwarden');
    expect([wizard.source, wizard.busy]).toEqual(['bitwarden', true]);
    wizard.choose('chrome'); // refused while busy
    expect(wizard.source).toBe('bitwarden');
    wizard.reset();
    finish(preview());
    await pending;
    expect([wizard.source, wizard.preview, wizard.busy]).toEqual([null, null, false]);

    t.reply('parse_import_preview', preview());
    wizard.choose('chrome');
    await wizard.startPreview(false);
    wizard.choose('bitwarden');
    expect([wizard.preview, wizard.source, wizard.canChooseFile]).toEqual([null, 'bitwarden', true]);
  });

  it('follows a KeePass key derivation while the preview waits, then shows the refusal by its reason', async () => {
    let finish: (v: unknown) => void = () => {};
    let refuse: (e: unknown) => void = () => {};
    const t = new FakeTransport().reply(
      'parse_import_preview',
      () =>
        new Promise((resolve, reject) => {
          finish = resolve;
          refuse = reject;
        }),
    );
    const { wizard } = wizardWith(t);
    wizard.choose('keepass');
    wizard.password = 'pw';
    const pending = wizard.startPreview(false);
    wizard.progressed({ done: 2, total: 8, stage: 'key' });
    expect(wizard.keyProgress).toEqual({ done: 2, total: 8 });
    // Record progress without the stage belongs to an import, not to this preview.
    wizard.progressed({ done: 5, total: 8 });
    expect([wizard.keyProgress, wizard.progress]).toEqual([{ done: 2, total: 8 }, null]);
    refuse({ code: 'import_failed', reason: 'kdf_too_costly' });
    await pending;
    expect(wizard.keyProgress).toBeNull();
    expect(wizard.error).toBe(
      'This database asks for far more key-derivation work than KeePass tools offer, so it was not opened.',
    );
    expect(wizard.awaitingPassword).toBe(true);
    void finish;
  });
});
