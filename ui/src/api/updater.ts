// The framework's updater, process and resource commands that the update
// flow uses, and the back end's flush_ops before an installation.

import { callPlatform, inApp, invoke, listen } from "./bridge";

/** An update the release feed offers; `rid` is the back end's handle on it. */
export interface Update {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  rawJson: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const UPDATE_CHECK_TIMEOUT_MS = 10_000;

/** The framework's check: an offered update, or null when none is newer. Rejects when the check fails. */
export async function updaterCheck(): Promise<Update | null> {
  if (!inApp) return null;
  return callPlatform<Update | null>("updater.check", String(UPDATE_CHECK_TIMEOUT_MS));
}

let nextChannel = 1;

/** Downloads the update, handing each progress message to onEvent; resolves with the download's handle. */
export async function updaterDownload(update: Update, onEvent: (event: DownloadEvent) => void): Promise<number> {
  const channel = `update-download/${nextChannel++}`;
  const stop = await listen<DownloadEvent>(channel, (record) => onEvent(record.payload));
  try {
    return await callPlatform<number>("updater.download", String(update.rid), channel);
  } finally {
    stop();
  }
}

export function updaterInstall(update: Update, bytes: number): Promise<unknown> {
  return callPlatform("updater.install", String(update.rid), String(bytes));
}

export function closeResource(rid: number): Promise<unknown> {
  return callPlatform("resources.close", String(rid));
}

export function restartApp(): Promise<unknown> {
  return callPlatform("process.restart");
}

/** Commits the back end's deferred operations; the answer is not read. */
export function flushOps(): Promise<unknown> {
  return invoke("flush_ops");
}
