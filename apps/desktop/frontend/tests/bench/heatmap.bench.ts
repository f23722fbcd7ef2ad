// The heatmap over a large vault next to a small one: the large run should cost little more than ten
// times the small one, and stay within a few milliseconds.
import { bench, describe } from 'vitest';
import { buildHeatmap } from '../../src/settings/heatmap';

const NOW = Date.UTC(2026, 11, 16, 15);
const DAY = 86_400;

function vault(n: number) {
  // Spread over two years, a third of the items modified after they were made.
  return Array.from({ length: n }, (_, i) => {
    const created = NOW / 1000 - ((i * 7919) % (730 * DAY));
    return { created_at: created, modified_at: i % 3 === 0 ? created + ((i * 104_729) % (90 * DAY)) : created };
  });
}

const small = vault(1_000);
const large = vault(10_000);

describe('buildHeatmap', () => {
  bench('1,000 items', () => {
    buildHeatmap(small, NOW);
  });
  bench('10,000 items', () => {
    buildHeatmap(large, NOW);
  });
});
