import { afterEach, describe, expect, it, vi } from "vitest";
import { readStored, writeStored } from "./storage";
import { applyStoredTheme, followTheme, THEME_KEY } from "./theme";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("readStored and writeStored", () => {
  it.each<[string | null, unknown]>([
    [null, "fb"],
    ["", "fb"],
    ["{not json", "fb"],
    ['"dark"', "dark"],
    ['{"sidebar":250,"list":410}', { sidebar: 250, list: 410 }],
  ])("stored %s reads as %o", (text, expected) => {
    if (text !== null) localStorage.setItem("k", text);
    expect(readStored("k", "fb")).toEqual(expected);
  });

  it("a storage that throws reads as the fallback and drops writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readStored("k", 3)).toBe(3);
    expect(() => writeStored("k", 4)).not.toThrow();
  });
});

function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, f: () => void) => listeners.add(f),
    removeEventListener: (_: string, f: () => void) => listeners.delete(f),
  };
  window.matchMedia = vi.fn(() => query) as never;
  return {
    listeners,
    flip(next: boolean) {
      query.matches = next;
      for (const f of [...listeners]) f();
    },
  };
}

describe("theme", () => {
  it.each<[string | null, boolean, string]>([
    ['"dark"', false, "dark"],
    ['"light"', true, "light"],
    [null, true, "dark"],
    ["not json", false, "light"],
    ['"system"', true, "dark"],
  ])("stored %s on a %s-dark system starts %s", (text, dark, expected) => {
    fakeSystem(dark);
    if (text !== null) localStorage.setItem(THEME_KEY, text);
    applyStoredTheme();
    expect(document.documentElement.dataset.theme).toBe(expected);
  });

  it("follows the system while the setting is system, stores the setting, and stops on change", () => {
    const system = fakeSystem(false);
    const stop = followTheme("system");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem(THEME_KEY)).toBe('"system"');
    system.flip(true);
    expect(document.documentElement.dataset.theme).toBe("dark");
    stop();
    expect(system.listeners.size).toBe(0);
    followTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem(THEME_KEY)).toBe('"light"');
  });
});
