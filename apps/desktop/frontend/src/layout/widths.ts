// Column widths and stack heights of the main window: their limits, the splitter keys, and the
// sidebar's automatic width.

import { KIND_GROUPS, KINDS, KEYS_LABEL, ALL_LABEL } from '../format/kinds';
import { asciiUpper } from '../format/text';

export const INITIAL_BODY_WIDTH = 960;
export const INDEX_MIN = 148;
export const MATRIX_MIN = 180;
export const MATRIX_DEFAULT = 280;
export const STACK_MIN = 56;
export const TYPES_NATURAL = 160;
export const TAGS_NATURAL = 96;

export const indexMax = (bodyWidth: number): number => Math.max(INDEX_MIN, Math.floor(0.42 * bodyWidth));
export const matrixMax = (bodyWidth: number): number => Math.max(MATRIX_MIN, Math.floor(0.48 * bodyWidth));
export const stackMax = (sidebarHeight: number): number => Math.max(STACK_MIN, sidebarHeight - 112 - 48);

export const clamp = (v: number, lo: number, hi: number): number => Math.min(Math.max(v, lo), hi);

export type Orientation = 'vertical' | 'horizontal';

/** The value a key press on a splitter gives, or null when the key is not the splitter's. */
export function splitterKey(
  orientation: Orientation,
  key: string,
  shift: boolean,
  value: number,
  min: number,
  max: number,
): number | null {
  const step = shift ? 32 : 8;
  const [less, more] = orientation === 'vertical' ? ['ArrowLeft', 'ArrowRight'] : ['ArrowUp', 'ArrowDown'];
  if (key === less) return clamp(value - step, min, max);
  if (key === more) return clamp(value + step, min, max);
  if (key === 'Home') return min;
  if (key === 'End') return max;
  return null;
}

/** The value while dragging: the start value plus the distance moved, clamped and rounded. */
export const dragValue = (start: number, moved: number, min: number, max: number): number =>
  Math.round(clamp(start + moved, min, max));

export const UTILITY_LABELS = [
  'Agent requests',
  'Key Generator',
  'Token Inspector',
  "Dead-Man's Clipboard",
  'File Shredder',
  'File Signature Inspector',
] as const;

/** Every text the sidebar may show in a row, upper-cased as drawn. */
export function sidebarTexts(tags: readonly string[]): string[] {
  return [
    ALL_LABEL,
    KEYS_LABEL,
    ...UTILITY_LABELS.slice(1),
    ...KIND_GROUPS.map((g) => g.label),
    ...KINDS.map((k) => k.plural),
    ...tags,
  ].map(asciiUpper);
}

export const FALLBACK_INDEX_WIDTH = 268;

/** The sidebar's natural width from the widest text and the width of "000". */
export function naturalIndexWidth(measure: ((text: string) => number) | null, tags: readonly string[]): number {
  if (!measure) return FALLBACK_INDEX_WIDTH;
  // A loop, not a spread: a vault may hold more tags than a call takes arguments.
  let widest = 0;
  for (const text of sidebarTexts(tags)) widest = Math.max(widest, measure(text));
  return Math.ceil(103 + widest + measure('000'));
}

export const autoFitWidth = (natural: number, bodyWidth: number): number =>
  Math.min(indexMax(bodyWidth), Math.max(INDEX_MIN, natural));
