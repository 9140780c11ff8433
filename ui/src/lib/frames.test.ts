import { afterEach, describe, expect, it, vi } from "vitest";
import { afterNextPaint, PAINT_WAIT_LIMIT_MS } from "./frames";

describe("afterNextPaint", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const settled = (promise: Promise<void>) => {
    let done = false;
    void promise.then(() => (done = true));
    return () => done;
  };

  it("resolves in the task after the next animation frame", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame"] });
    const done = settled(afterNextPaint());
    await Promise.resolve();
    expect(done()).toBe(false);
    // one frame later, well before the wait's limit
    await vi.advanceTimersByTimeAsync(17);
    expect(done()).toBe(true);
  });

  it("ends the wait when no frame comes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const done = settled(afterNextPaint());
    await vi.advanceTimersByTimeAsync(PAINT_WAIT_LIMIT_MS - 1);
    expect(done()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done()).toBe(true);
    vi.unstubAllGlobals();
  });

  it("does not wait in a hidden page", async () => {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const done = settled(afterNextPaint());
    await Promise.resolve();
    await Promise.resolve();
    expect(done()).toBe(true);
  });
});
