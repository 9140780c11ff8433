// The page's one way to the back end: the object that the program injects
// into the top frame. Nothing outside this folder touches it.

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  call(command: string, ...args: string[]): Promise<unknown>;
  listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten>;
}

// The name under which the program, before it quits, calls the page to keep its open draft.
export const SAVE_DRAFT_HOOK = "__TARNWICK_SAVE_OPEN_DRAFT__";

declare global {
  interface Window {
    __TARNWICK__?: NativeBridge;
    [SAVE_DRAFT_HOOK]?: () => Promise<void>;
  }
}

export const NO_BRIDGE_TEXT = "the application bridge is not available";

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TARNWICK__;
}

// Whether the page runs inside the program (else it is in demo mode).
export const inApp: boolean = bridge() !== undefined;

// Whether the program answers this page now: not in a frame, which the bridge stays out of.
export function hasBackEnd(): boolean {
  return bridge() !== undefined;
}

// Invokes a program command with named arguments; members whose value is
// undefined are left out, so the back end sees those keys as absent.
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = bridge();
  if (!native) return Promise.reject(new Error(NO_BRIDGE_TEXT));
  const named: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) named[key] = value;
  return native.invoke(command, named) as Promise<T>;
}

// Calls one of the platform's own commands ("app.version", …).
export function callPlatform<T>(command: string, ...args: string[]): Promise<T> {
  const native = bridge();
  if (!native) return Promise.reject(new Error(NO_BRIDGE_TEXT));
  return native.call(command, ...args) as Promise<T>;
}

export function listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten> {
  const native = bridge();
  if (!native) return Promise.reject(new Error(NO_BRIDGE_TEXT));
  return native.listen(event, handler);
}

const quitSavers = new Set<() => Promise<unknown>>();

// The program waits (a short while at most) for the Promise of the hook before it quits, so
// every registered save must have been answered by the back end when it settles.
async function keepBeforeQuit(): Promise<void> {
  await Promise.allSettled([...quitSavers].map((save) => save()));
}

// Registers a save to run before the program quits; returns its removal.
export function keepBeforeQuitting(save: () => Promise<unknown>): () => void {
  quitSavers.add(save);
  if (typeof window !== "undefined") window[SAVE_DRAFT_HOOK] = keepBeforeQuit;
  return () => {
    quitSavers.delete(save);
  };
}
