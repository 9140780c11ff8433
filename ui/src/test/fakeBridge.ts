// A stand-in for the program's bridge, installed when this module is imported:
// import it before anything that loads the api, so the page believes it runs
// inside the application. Commands answer from handlers the test sets; a
// command without a handler is refused as the framework refuses unknown ones.

type Handler = (args: Record<string, unknown>) => unknown;
type Listener = (record: { event: string; id: number; payload: unknown }) => void;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const bridge = {
  handlers: {} as Record<string, Handler>,
  platform: {} as Record<string, (...args: string[]) => unknown>,
  platformCalls: [] as { command: string; args: string[] }[],
  calls: [] as { command: string; args: Record<string, unknown> }[],
  listeners: new Map<string, Set<Listener>>(),

  reset() {
    this.handlers = {};
    this.platform = {
      "app.bundle_type": () => "deb",
      "app.version": () => "1.0.0",
      "tray.get_by_id": (id) => (id === "main" ? 7 : null),
      "resources.close": () => null,
    };
    this.calls = [];
    this.platformCalls = [];
    this.listeners.clear();
  },

  /** The calls of one command, in order. */
  callsOf(command: string) {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  },

  emit(event: string, payload: unknown) {
    for (const listener of this.listeners.get(event) ?? []) listener({ event, id: 0, payload });
  },
};

bridge.reset();

window.__TARNWICK__ = {
  invoke(command: string, args: Record<string, unknown> = {}) {
    bridge.calls.push({ command, args });
    const handler = bridge.handlers[command];
    if (!handler) return Promise.reject(`command ${command} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  call(command: string, ...args: string[]) {
    bridge.platformCalls.push({ command, args });
    const answer = bridge.platform[command];
    if (!answer) return Promise.reject(`${command} not allowed`);
    try {
      return Promise.resolve(answer(...args));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  listen(event: string, listener: Listener) {
    let set = bridge.listeners.get(event);
    if (!set) bridge.listeners.set(event, (set = new Set()));
    set.add(listener);
    return Promise.resolve(() => set.delete(listener));
  },
} as never;

export const ok = <T>(data: T) => ({ ok: true as const, data });
export const fail = (error: string) => ({ ok: false as const, error });
