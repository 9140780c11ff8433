import { describe, expect, it } from "vitest";
import { ROW_HEIGHT, rowWindow, sameRows, scrollToRow, UNMEASURED_HEIGHT } from "./window";

describe("rows drawn", () => {
  const unmeasured = Math.ceil(UNMEASURED_HEIGHT / ROW_HEIGHT) + 1 + 8;
  it.each<[string, number, number, number, number, [number, number]]>([
    ["top of a long list", 2000, 0, 680, 0, [0, 19]],
    ["scrolled into the middle", 2000, 100 * ROW_HEIGHT, 680, 0, [92, 119]],
    ["at the end", 2000, 1995 * ROW_HEIGHT, 680, 0, [1987, 2000]],
    ["below a heading above the list", 2000, 100 * ROW_HEIGHT + 40, 680, 40, [92, 119]],
    ["a short list", 3, 0, 680, 0, [0, 3]],
    ["an empty list", 0, 0, 680, 0, [0, 0]],
    ["before the pane is measured", 2000, 0, 0, 0, [0, unmeasured]],
  ])("%s", (_, count, scrollTop, height, listTop, expected) => {
    const { start, end } = rowWindow(count, scrollTop, height, listTop);
    expect([start, end]).toEqual(expected);
  });

  it.each<[string, number, [number, number]]>([
    ["at the top", 0, [0, 11]],
    ["in the middle", 100 * ROW_HEIGHT, [100, 111]],
    ["at the end", 1995 * ROW_HEIGHT, [1995, 2000]],
  ])("without rows around the view, %s", (_, scrollTop, expected) => {
    const { start, end } = rowWindow(2000, scrollTop, 680, 0, 0);
    expect([start, end]).toEqual(expected);
  });
});

describe("scrolling a row into view", () => {
  it.each<[string, number, number, number | null]>([
    ["a row in view stays", 3, 0, null],
    ["a row above comes in at the top", 2, 10 * ROW_HEIGHT, 2 * ROW_HEIGHT],
    ["a row below comes in at the bottom", 20, 0, 21 * ROW_HEIGHT - 680],
  ])("%s", (_, index, scrollTop, expected) => {
    expect(scrollToRow(index, scrollTop, 680, 0)).toBe(expected);
  });
});

describe("scrolls that draw the same rows", () => {
  const at = (scrollTop: number, height = 680, listTop = 0) => ({ scrollTop, height, listTop });
  it.each<[string, ReturnType<typeof at>, ReturnType<typeof at>, boolean]>([
    ["within the first row", at(0), at(ROW_HEIGHT - 1), true],
    ["onto the next row", at(ROW_HEIGHT - 1), at(ROW_HEIGHT), false],
    ["back above a row's top", at(5 * ROW_HEIGHT), at(5 * ROW_HEIGHT - 1), false],
    ["a taller pane", at(0), at(0, 900), false],
    ["an error text above the rows, same first row", at(40, 680, 40), at(40 + ROW_HEIGHT - 1, 680, 40), true],
    ["the rows moved down by an error text", at(ROW_HEIGHT), at(ROW_HEIGHT, 680, 40), false],
  ])("%s", (_, a, b, same) => {
    expect(sameRows(a, b)).toBe(same);
    expect(sameRows(b, a)).toBe(same);
  });
});
