// A hidden window paints no frames (it may sit in the tray), and a loaded machine may paint
// late: past this the wait ends without the frame.
export const PAINT_WAIT_LIMIT_MS = 250;

/**
 * Resolves once the frame that holds the current document changes has been painted: the
 * animation frame callback runs before that frame's rendering, the task after it once it is done.
 * A hidden page resolves at once, and no wait lasts longer than PAINT_WAIT_LIMIT_MS.
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function" || document.visibilityState === "hidden") {
      resolve();
      return;
    }
    const limit = setTimeout(resolve, PAINT_WAIT_LIMIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(limit);
        resolve();
      }, 0),
    );
  });
}
