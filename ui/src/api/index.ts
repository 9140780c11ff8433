// Back-end access for the views: reply envelopes, errors, events and the
// platform queries the page needs.

import { callPlatform, inApp, invoke, listen } from "./bridge";
import type { ErrorCode } from "./types";

export { inApp, invoke };

export type { ErrorCode };

export type Envelope<T> = { ok: true; data: T } | { ok: false; error: ErrorCode; detail?: string };

export class ApiError extends Error {
  readonly code: ErrorCode;

  constructor(code: ErrorCode) {
    super(code);
    this.name = "ApiError";
    this.code = code;
  }
}

// A refused call becomes an "unknown" envelope carrying the refusal text.
export async function invokeEnvelope<T>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<Envelope<T>> {
  try {
    return await invoke<Envelope<T>>(command, args);
  } catch (e) {
    return { ok: false, error: "unknown", detail: String(e) };
  }
}

export async function unwrapReply<T>(reply: Promise<Envelope<T>>): Promise<T> {
  const envelope = await reply;
  if (!envelope.ok) throw new ApiError(envelope.error);
  return envelope.data;
}

export function errorCodeOf(e: unknown): ErrorCode {
  return e instanceof ApiError ? e.code : "unknown";
}

// Subscribes and returns the unsubscribe function at once. An unsubscribe
// that comes before the listen request completed removes the listener as
// soon as it is in place, and the ready callback then never runs.
export function subscribeEvent<T>(
  event: string,
  handler: (payload: T) => void,
  onReady?: () => void,
): () => void {
  let ended = false;
  let stop: (() => void) | undefined;
  listen<T>(event, (record) => handler(record.payload)).then(
    (unlisten) => {
      if (ended) {
        unlisten();
        return;
      }
      stop = unlisten;
      onReady?.();
    },
    () => {},
  );
  return () => {
    if (ended) return;
    ended = true;
    stop?.();
  };
}

// The installed version; "Demo" outside the application.
export async function appVersion(): Promise<string> {
  if (!inApp) return "Demo";
  return callPlatform<string>("app.version");
}

// How the program was installed ("deb", "appimage", …); empty when unknown.
export async function bundleType(): Promise<string> {
  if (!inApp) return "";
  try {
    return await callPlatform<string>("app.bundle_type");
  } catch {
    return "";
  }
}
