// The one road between the page and the program. Two carriers implement it: the desktop window's web
// view (a script message handler with reply) and the test shell's loopback HTTP channel.

/** A file dragged over or dropped on the window, as the page's surfaces see it. */
export type DragRecord =
  | { kind: 'drop'; paths: string[] }
  | { kind: 'enter' | 'over' | 'leave'; paths: [] };

export type Unsubscribe = () => void;

export interface Transport {
  readonly kind: 'webview' | 'http';
  /** Runs a command: its result, or a rejection carrying the bare value the program sent. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a pushed event; resolves with the unsubscribe once events can arrive. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
  /** The program's version text. */
  appVersion(): Promise<string>;
  /** The window's file drag-and-drop, as raw records the façade normalises. */
  onDrag(handler: (record: unknown) => void): Promise<Unsubscribe>;
}

/** The document event through which the shell hands menu choices to the page besides the pushed event. */
export const MENU_DOCUMENT_EVENT = 'zorv-menu-action';

/** Handlers of one event name each, called in subscription order. */
export class HandlerRegistry<T = unknown> {
  private readonly handlers = new Map<string, Set<(payload: T) => void>>();

  add(name: string, handler: (payload: T) => void): Unsubscribe {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    // A wrapper, so one handler subscribed twice is two subscriptions.
    const entry = (payload: T) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  dispatch(name: string, payload: T): void {
    const set = this.handlers.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        // One failing subscriber must not keep the event from the others.
        console.error(err);
      }
    }
  }
}
