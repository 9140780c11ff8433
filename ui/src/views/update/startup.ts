import { canSelfUpdate, checkForUpdate, type Update } from "./updates";

export { canSelfUpdate };

/** The check behind the start splash: an offered update is installed at once. */
export async function startupUpdateCheck(onUpdate: (update: Update) => Promise<void>): Promise<void> {
  const update = (await canSelfUpdate()) ? await checkForUpdate() : null;
  if (update) await onUpdate(update);
}
