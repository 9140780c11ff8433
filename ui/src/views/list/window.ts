/** Every row of the list has this height, so the rows in view follow from the scroll offset alone. */
export const ROW_HEIGHT = 68;
export const OVERSCAN = 8;
// Before the pane is measured (and where nothing is laid out) a window this tall is drawn.
export const UNMEASURED_HEIGHT = 1200;

/** What the drawn rows follow from: the pane's scroll offset and height, and where the list starts in it. */
export interface Viewport {
  scrollTop: number;
  height: number;
  listTop: number;
}

const firstRow = (scrollTop: number, listTop: number) => Math.floor((scrollTop - listTop) / ROW_HEIGHT);

/** Whether two viewports show the same rows, whatever the list's length. */
export function sameRows(a: Viewport, b: Viewport): boolean {
  return a.height === b.height && a.listTop === b.listTop && firstRow(a.scrollTop, a.listTop) === firstRow(b.scrollTop, b.listTop);
}

export interface RowWindow {
  start: number;
  end: number;
}

/** The rows to draw for a viewport: those in view and `overscan` on either side. */
export function rowWindow(
  count: number,
  scrollTop: number,
  height: number,
  listTop: number,
  overscan: number = OVERSCAN,
): RowWindow {
  const first = firstRow(scrollTop, listTop);
  const visible = Math.ceil((height || UNMEASURED_HEIGHT) / ROW_HEIGHT) + 1;
  const start = Math.max(0, Math.min(count, first - overscan));
  const end = Math.max(start, Math.min(count, first + visible + overscan));
  return { start, end };
}

/** The scroll offset that brings a row into view with the least movement, or null when it is in view. */
export function scrollToRow(index: number, scrollTop: number, height: number, listTop: number): number | null {
  const top = listTop + index * ROW_HEIGHT;
  const bottom = top + ROW_HEIGHT;
  if (top < scrollTop) return top;
  if (height > 0 && bottom > scrollTop + height) return bottom - height;
  return null;
}
