import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { LogoMark, Wordmark } from "./Brand";
import { layerPath, TOP_FACE } from "./logo";

const ys = (path: string) => [...path.matchAll(/-?\d+(?:\.\d+)?/g)].map(Number).filter((_, i) => i % 2 === 1);

describe("logo mark", () => {
  it.each([
    [36, 36, 60],
    [24, 24, 48],
    [10, 10, 34],
  ])("the layer at %d spans y %d to %d", (y, top, bottom) => {
    const path = layerPath(y);
    expect(Math.min(...ys(path))).toBe(top);
    expect(Math.max(...ys(path))).toBe(bottom);
  });

  it("writes every coordinate as a plain number", () => {
    expect(layerPath(10)).toBe("M32 34 L56 23.5 Q58 22 56 20.5 L32 10 L8 20.5 Q6 22 8 23.5Z");
  });

  it("puts the top face between y 10 and 27", () => {
    expect(Math.min(...ys(TOP_FACE))).toBe(10);
    expect(Math.max(...ys(TOP_FACE))).toBe(27);
  });

  it("draws the accent layer over the two shaded ones, hidden from screen readers", () => {
    const svg = renderToStaticMarkup(<LogoMark size={72} />);
    expect(svg).toContain('viewBox="0 0 64 64"');
    expect(svg).toContain('width="72"');
    expect(svg).toContain('aria-hidden="true"');
    const order = [...svg.matchAll(/<path d="([^"]+)"/g)].map((m) => m[1]);
    expect(order).toEqual([layerPath(36), layerPath(24), layerPath(10), TOP_FACE]);
  });

  it("writes the wordmark as Tarn, wick and the Mail pill at two sizes", () => {
    const small = renderToStaticMarkup(<Wordmark />);
    const large = renderToStaticMarkup(<Wordmark large />);
    expect(small).toContain('width="28"');
    expect(large).toContain('width="40"');
    for (const html of [small, large]) {
      expect(html.replace(/<[^>]+>/g, "")).toBe("TarnwickMail");
    }
  });
});
