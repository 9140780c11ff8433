import { bundleType, inApp } from "../../api";

/** Whether this installation replaces itself with a new version. */
export async function canSelfUpdate(): Promise<boolean> {
  if (!inApp) return false;
  const kind = (await bundleType()).toLowerCase();
  return kind === "nsis" || kind === "appimage";
}

// The program has no updater yet, so the start-up check ends once the
// installation kind is known; the splash covers exactly that wait.
export async function startupUpdateCheck(): Promise<void> {
  await canSelfUpdate();
}
