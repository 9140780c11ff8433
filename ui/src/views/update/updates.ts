import { bundleType, closeResource, flushOps, inApp, restartApp, updaterCheck, updaterDownload, updaterInstall } from "../../api";
import type { Update } from "../../api";
import type { SplashState } from "./UpdateSplash";

export type { Update };

/** Whether this installation replaces itself with a new version. */
export async function canSelfUpdate(): Promise<boolean> {
  if (!inApp) return false;
  const kind = (await bundleType()).toLowerCase();
  return kind === "nsis" || kind === "appimage";
}

/** The offered update, or null (always null outside the application). Rejects when the check fails. */
export function checkForUpdate(): Promise<Update | null> {
  return updaterCheck();
}

/** Received of total in whole percent, halves up, at most 100. */
export function progressPercent(received: number, total: number): number {
  return Math.min(100, Math.round((received / total) * 100));
}

/** Download with progress, commit the back end's deferred operations, install, restart. */
export async function installUpdate(update: Update, onProgress: (percent: number) => void): Promise<void> {
  let total = 0;
  let received = 0;
  const bytes = await updaterDownload(update, (message) => {
    if (message.event === "Started") {
      total = message.data.contentLength ?? 0;
    } else if (message.event === "Progress") {
      received += message.data.chunkLength;
      if (total !== 0) onProgress(progressPercent(received, total));
    }
  });
  try {
    await flushOps();
    await updaterInstall(update, bytes);
  } catch (e) {
    void closeResource(bytes).catch(() => {});
    throw e;
  }
  await restartApp();
}

/** installUpdate behind the full-window splash; on failure the splash goes and the error reaches the caller. */
export async function startUpdate(update: Update, setSplash: (splash: SplashState | null) => void): Promise<void> {
  setSplash({ state: "downloading", progress: 0 });
  try {
    await installUpdate(update, (progress) => setSplash({ state: "downloading", progress }));
  } catch (e) {
    console.warn("Update fehlgeschlagen, die installierte Version läuft weiter.", e);
    setSplash(null);
    throw e;
  }
}

/** The page that lists the program's releases, for installations that do not update themselves. */
export const RELEASE_PAGE_URL = "https://updates.invalid/tarnwick/Mail/releases";
