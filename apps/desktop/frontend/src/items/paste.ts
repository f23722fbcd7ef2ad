// Recognising pasted text: a .env file or a list of backup codes, and turning codes into rows.

import { parseEnvText, type ParsedEnv } from './envtext';
import { newRow, switchKind, type ItemEditorState } from './state';

export type PasteKind = { kind: 'env'; env: ParsedEnv } | { kind: 'codes'; codes: string[] } | { kind: 'none' };

const CODE_SHAPES = [
  /^[A-Za-z0-9]{4,6}(?:-[A-Za-z0-9]{4,6}){1,5}$/,
  /^[A-Fa-f0-9]{8,12}$/,
  /^[A-Za-z0-9]{8,12}$/,
];

export function classifyPaste(text: string): PasteKind {
  const env = parseEnvText(text);
  if (env.entries.length >= 2) return { kind: 'env', env };
  let counted = 0;
  const codes: string[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    counted += 1;
    if (CODE_SHAPES.some((re) => re.test(line))) codes.push(line);
  }
  if (codes.length >= 2 && codes.length * 2 >= counted) return { kind: 'codes', codes };
  return { kind: 'none' };
}

/** Two digits at least: "01" … "09", "10", … */
export const codeRowName = (position: number): string => String(position).padStart(2, '0');

export function applyBackupCodes(state: ItemEditorState, codes: readonly string[]): void {
  switchKind(state, 'two_factor_codes');
  if (state.title.trim() === '') state.title = `Imported backup codes (${codes.length})`;
  for (const row of state.fields) row.secret = '';
  state.fields = [
    newRow('text', 'used', 'template'),
    ...codes.map((code, i) => {
      const row = newRow('secret', codeRowName(i + 1));
      row.secret = code;
      return row;
    }),
  ];
}
