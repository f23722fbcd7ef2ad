// Test doubles: a scripted carrier that records every call, and a clock the test moves by hand.

import type { Transport, Unsubscribe } from '../../src/bridge';
import { HandlerRegistry } from '../../src/bridge/transport';
import type { Clock } from '../../src/format/clock';

export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export class FakeTransport implements Transport {
  readonly kind = 'http' as const;
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private readonly replies = new Map<string, Reply>();
  private readonly failures = new Map<string, unknown>();
  readonly events = new HandlerRegistry();
  /** Commands and completed subscriptions ("listen:<event>"), in order. */
  readonly log: string[] = [];
  listenFailures = new Set<string>();
  version = '1.0.1';

  /** The command answers with the value (or the function's result, which may be a promise). */
  reply(cmd: string, value: Reply): this {
    this.failures.delete(cmd);
    this.replies.set(cmd, value);
    return this;
  }

  /** The command is rejected with the bare value. */
  reject(cmd: string, value: unknown): this {
    this.replies.delete(cmd);
    this.failures.set(cmd, value);
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    this.log.push(cmd);
    if (this.failures.has(cmd)) throw this.failures.get(cmd);
    const r = this.replies.get(cmd);
    return typeof r === 'function' ? await (r as (a: Record<string, unknown>) => unknown)(args) : (r ?? null);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
    if (this.listenFailures.has(event)) throw new Error(`cannot listen to ${event}`);
    const off = this.events.add(event, handler);
    this.log.push(`listen:${event}`);
    return off;
  }

  async appVersion(): Promise<string> {
    return this.version;
  }

  async onDrag(): Promise<Unsubscribe> {
    return () => {};
  }

  /** The commands sent, without the rejection reports. */
  sent(): string[] {
    return this.calls.filter((c) => c.cmd !== 'debug_frontend_reject').map((c) => c.cmd);
  }

  reports(): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === 'debug_frontend_reject').map((c) => c.args);
  }
}

export class ManualClock implements Clock {
  readonly epoch = 1_700_000_000_000;
  mono = 0;
  private timers: { id: number; at: number; fn: () => void; every?: number }[] = [];
  private nextId = 1;

  now(): number {
    return this.epoch + this.mono;
  }
  monotonic(): number {
    return this.mono;
  }
  setTimeout(fn: () => void, ms: number): number {
    const id = this.nextId++;
    this.timers.push({ id, at: this.mono + ms, fn });
    return id;
  }
  clearTimeout(id: unknown): void {
    this.timers = this.timers.filter((t) => t.id !== id);
  }
  setInterval(fn: () => void, ms: number): number {
    const id = this.nextId++;
    this.timers.push({ id, at: this.mono + ms, fn, every: ms });
    return id;
  }
  clearInterval(id: unknown): void {
    this.clearTimeout(id);
  }
  pending(): number {
    return this.timers.length;
  }

  /** Moves time on, running each timer that comes due in order. */
  advance(ms: number): void {
    const end = this.mono + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.mono = due.at;
      if (due.every) due.at += due.every;
      else this.timers = this.timers.filter((t) => t !== due);
      due.fn();
    }
    this.mono = end;
  }
}

/** Lets every settled promise run its continuations. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

export class MemoryStorage {
  readonly data = new Map<string, string>();
  getItem(key: string): string | null {
    return this.data.has(key) ? this.data.get(key)! : null;
  }
  setItem(key: string, value: string): void {
    this.data.set(key, value);
  }
}

/** An answer the test gives (or refuses) by hand, after whatever it wants to happen first. */
export function held<T = unknown>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (error: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
