import { systemClock, type Clock } from './clock';

/**
 * Ticks once a second from `seconds` down to 0, then calls `expire`. The first tick is immediate.
 * The returned cancel stops the ticking without calling `expire`.
 */
export function startCountdown(
  seconds: number | undefined,
  tick: (left: number) => void,
  expire: () => void,
  clock: Clock = systemClock,
): () => void {
  let left = seconds ?? 30;
  tick(left);
  if (left <= 0) {
    expire();
    return () => {};
  }
  const id = clock.setInterval(() => {
    left -= 1;
    tick(left);
    if (left <= 0) {
      clock.clearInterval(id);
      expire();
    }
  }, 1000);
  return () => clock.clearInterval(id);
}
