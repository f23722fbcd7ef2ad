// The agent slice: how many grant requests wait (the badge).

import { Slice } from './slice';

export class AgentSlice extends Slice {
  pendingRequestCount = $state(0);

  async refreshPendingRequests(): Promise<void> {
    const { session } = this.root;
    if (!session.unlocked) {
      this.pendingRequestCount = 0;
      return;
    }
    const generation = session.generation;
    try {
      const requests = await this.api.listGrantRequests();
      if (session.current(generation)) this.pendingRequestCount = session.unlocked ? requests.length : 0;
    } catch (err) {
      if (session.current(generation)) this.pendingRequestCount = 0;
      session.failQuietly(err, generation);
    }
  }

  beginSession(): void {
    this.pendingRequestCount = 0;
  }

  wipe(): void {
    this.pendingRequestCount = 0;
  }
}
