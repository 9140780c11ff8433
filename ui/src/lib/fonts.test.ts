import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIRST_FRAME_FONTS, FONT_WAIT_LIMIT_MS, firstFrameFonts } from "./fonts";

// jsdom has no font set: each case installs one whose loads it settles by hand.
function fakeFontSet() {
  const loads: { font: string; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const set = {
    load: (font: string) =>
      new Promise<unknown[]>((resolve, reject) => loads.push({ font, resolve: () => resolve([]), reject })),
  };
  Object.defineProperty(document, "fonts", { value: set, configurable: true });
  return loads;
}

const settled = (promise: Promise<void>) => {
  let done = false;
  void promise.then(() => (done = true));
  return () => done;
};

describe("firstFrameFonts", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => {
    vi.useRealTimers();
    document.head.innerHTML = "";
    Reflect.deleteProperty(document, "fonts");
  });

  it("loads the first frame's faces once the stylesheet applies, and resolves when all are in", async () => {
    const loads = fakeFontSet();
    const link = document.createElement("link");
    link.rel = "stylesheet";
    document.head.append(link);
    const done = settled(firstFrameFonts());
    await vi.advanceTimersByTimeAsync(0);
    // Before the stylesheet the page knows no faces to load.
    expect(loads).toEqual([]);
    link.dispatchEvent(new Event("load"));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads.map((l) => l.font)).toEqual(FIRST_FRAME_FONTS);
    for (const l of loads.slice(1)) l.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(false);
    loads[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
  });

  it.each([
    ["a face that never loads", () => {}],
    ["a stylesheet that never applies", null],
  ])("stops waiting after the limit: %s", async (_, settle) => {
    const loads = fakeFontSet();
    if (settle === null) {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      document.head.append(link);
    }
    const done = settled(firstFrameFonts());
    await vi.advanceTimersByTimeAsync(FONT_WAIT_LIMIT_MS - 1);
    expect(done()).toBe(false);
    if (settle === null) expect(loads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done()).toBe(true);
  });

  it("does not hold the frame for a face that fails", async () => {
    const loads = fakeFontSet();
    const done = settled(firstFrameFonts());
    await vi.advanceTimersByTimeAsync(0);
    loads[0].reject(new Error("bad font"));
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
  });

  it("resolves at once where the page has no font set", async () => {
    Reflect.deleteProperty(document, "fonts");
    const done = settled(firstFrameFonts());
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
  });
});
