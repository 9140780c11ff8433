import { canSelfUpdate, checkForUpdate, type Update } from "./updates";

export { canSelfUpdate };

/**
 * The check behind the start splash: an offered update is installed at once. `selfUpdating` is
 * canSelfUpdate's answer when it was asked already.
 */
export async function startupUpdateCheck(
  onUpdate: (update: Update) => Promise<void>,
  selfUpdating: Promise<boolean> = canSelfUpdate(),
): Promise<void> {
  const update = (await selfUpdating) ? await checkForUpdate() : null;
  if (update) await onUpdate(update);
}
