/**
 * Resolves once the frame that holds the current document changes has been painted: the
 * animation frame callback runs before that frame's rendering, the task after it once it is done.
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}
