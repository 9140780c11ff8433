/** The faces of the main view's first frame, as font shorthands. */
export const FIRST_FRAME_FONTS = ["400 14px Geist", "500 14px Geist", "600 14px Geist", "600 16px 'Bricolage Grotesque'"];

/** How long the first render waits for them at most. */
export const FONT_WAIT_LIMIT_MS = 250;

function stylesheetApplied(): Promise<void> {
  const link = document.querySelector<HTMLLinkElement>('link[rel="stylesheet"]');
  if (!link || link.sheet) return Promise.resolve();
  return new Promise((resolve) => {
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => resolve(), { once: true });
  });
}

/**
 * Resolves once the first frame's faces are loaded, or after FONT_WAIT_LIMIT_MS. Text laid out
 * while its face is still loading is measured in the other families of its font list first (each
 * looked up in the system's fonts, which costs more than the load itself), then laid out again.
 */
export function firstFrameFonts(): Promise<void> {
  if (typeof document === "undefined" || !document.fonts) return Promise.resolve();
  const loaded = stylesheetApplied()
    .then(() => Promise.all(FIRST_FRAME_FONTS.map((font) => document.fonts.load(font))))
    .then(
      () => undefined,
      () => undefined,
    );
  return Promise.race([loaded, new Promise<void>((resolve) => setTimeout(resolve, FONT_WAIT_LIMIT_MS))]);
}
