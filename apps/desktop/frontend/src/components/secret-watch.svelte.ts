// What a shown secret of the page follows: a counter asking every row to reveal, an edit of its item,
// the session leaving "unlocked", the clipboard moving on. Each is called while a component is set up,
// so its effect lives as long as the component; the action runs untracked, reading nothing into the
// effect's dependencies.

import { untrack } from 'svelte';

/** Runs `act` each time `count` grows past the value it had when last seen (not for the first value). */
export function onRise(count: () => number, act: () => void): void {
  let seen = untrack(count);
  $effect(() => {
    const now = count();
    if (now > seen) untrack(act);
    seen = now;
  });
}

/** Runs `act` each time `value` differs from the value it had when last seen (not for the first value). */
export function onChange<T>(value: () => T, act: () => void): void {
  let seen = untrack(value);
  $effect(() => {
    const now = value();
    if (now !== seen) {
      seen = now;
      untrack(act);
    }
  });
}

/** Runs `act` whenever the session's phase is, or becomes, anything but "unlocked". */
export function whileLocked(phase: () => string, act: () => void): void {
  $effect(() => {
    if (phase() !== 'unlocked') untrack(act);
  });
}

/** Hands `act` every value of `value`, the first one included. */
export function onEach<T>(value: () => T, act: (value: T) => void): void {
  $effect(() => {
    const now = value();
    untrack(() => act(now));
  });
}
