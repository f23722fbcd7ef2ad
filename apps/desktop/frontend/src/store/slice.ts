// What every slice of the page's store shares: the root that holds the other slices, the command
// façade and the clock. A slice reads another's members through the root, so a derived value or an
// effect that does stays reactive to both.

import type { CommandApi } from '../api/commands';
import type { Clock } from '../format/clock';
import type { PageStore } from './store.svelte';

export abstract class Slice {
  constructor(protected readonly root: PageStore) {}

  protected get api(): CommandApi {
    return this.root.api;
  }

  protected get clock(): Clock {
    return this.root.clock;
  }
}
