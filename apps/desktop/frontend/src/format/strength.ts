import { STRENGTH_WORDS } from './kinds';

export function strengthWord(score: unknown): string {
  if (typeof score !== 'number' || Number.isNaN(score) || score < 0) return STRENGTH_WORDS[0];
  if (score >= 4) return STRENGTH_WORDS[4];
  return STRENGTH_WORDS[Math.trunc(score)];
}

export function strengthBars(score: unknown): number {
  if (typeof score !== 'number' || Number.isNaN(score) || score <= 1) return 1;
  if (score >= 4) return 4;
  return Math.trunc(score);
}
