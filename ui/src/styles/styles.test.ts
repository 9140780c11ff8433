// @vitest-environment node
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import { buildStylesheet as build, stylesheetCompiler as compiler } from "../test/stylesheet";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The custom properties declared in the first rule whose selector is exactly `selector`. */
function declarations(css: string, selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf("}", start));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe("stylesheet", () => {
  let css: string;
  beforeAll(async () => {
    css = await build([
      "bg-cherry-tint", "text-bad", "border-line", "fill-cherry-soft", "stroke-cherry", "bg-tile/95",
      "shadow-tile", "shadow-lift", "text-caption", "text-sm", "rounded-card", "font-display", "font-mono",
      "animate-spin", "text-xs", "bg-red-500",
    ]);
  });

  it("gives every light colour and shadow a dark value", () => {
    const light = declarations(css, ":root, :host");
    const lightShadows = declarations(css, ":root");
    const dark = declarations(css, ':root[data-theme="dark"]');
    const themed = [...light.keys()].filter((k) => k.startsWith("--color-") && k !== "--color-white");
    // a shadow made of other tokens follows the theme through them
    const own = [...lightShadows.keys()].filter((k) => !lightShadows.get(k)!.startsWith("var("));
    for (const token of [...themed, ...own]) {
      expect(dark.has(token), token).toBe(true);
      expect(dark.get(token), token).not.toBe(light.get(token) ?? lightShadows.get(token));
    }
    for (const token of dark.keys()) expect(light.has(token) || lightShadows.has(token), token).toBe(true);
    expect(css).toMatch(/:root\s*\{\s*color-scheme: light;/);
    expect(css).toMatch(/:root\[data-theme="dark"\]\s*\{\s*color-scheme: dark;/);
  });

  it("defines every colour the page draws with in the light and the dark theme", async () => {
    // A colour class whose token is gone makes no rule at all, so each one the views name must
    // make one; the colours those rules and the inline styles name must then be in both themes.
    const sources = (await readdir(path.join(here, ".."), { recursive: true }))
      .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file))
      .map((file) => readFile(path.join(here, "..", file), "utf8"));
    const code = (await Promise.all(sources)).join("\n");
    const classes = [...new Set(code.split(/[\s"'`{}()<>,;]+/))].filter((word) =>
      /^([a-z-]+:)*(bg|text|border|fill|stroke|outline|ring|divide|decoration|caret|accent)-[a-z][\w-]*(\/\d+)?$/.test(word),
    );
    expect(classes).toContain("text-warn");
    const site = await compiler();
    let drawn = site.build([]);
    for (const name of classes) {
      const grown = site.build([name]);
      expect(grown.length, `a rule for ${name}`).toBeGreaterThan(drawn.length);
      drawn = grown;
    }
    const light = declarations(css, ":root, :host");
    const dark = declarations(css, ':root[data-theme="dark"]');
    for (const [, token] of (drawn + code).matchAll(/var\((--color-[\w-]+)\)/g)) {
      expect(light.has(token), `light ${token}`).toBe(true);
      if (token !== "--color-white") expect(dark.has(token), `dark ${token}`).toBe(true);
    }
  });

  it("makes the token utilities and drops the default palette and sizes", () => {
    for (const rule of [
      ".bg-cherry-tint {\n    background-color: var(--color-cherry-tint);",
      ".stroke-cherry {\n    stroke: var(--color-cherry);",
      "color-mix(in oklab, var(--color-tile) 95%, transparent)",
      "--tw-shadow: var(--shadow-tile-v);",
      "line-height: var(--tw-leading, var(--text-caption--line-height));",
      "--font-display: \"Bricolage Grotesque\", \"Geist\", ui-sans-serif, sans-serif;",
    ]) {
      expect(css).toContain(rule);
    }
    expect(css).toContain("--text-sm: 14px;");
    expect(css).not.toContain(".text-xs");
    expect(css).not.toContain(".bg-red-500");
  });

  it("holds the colour and shadow values of both themes", () => {
    const light = new Map([...declarations(css, ":root, :host"), ...declarations(css, ":root")]);
    const dark = declarations(css, ':root[data-theme="dark"]');
    for (const [token, lightValue, darkValue] of TOKENS) {
      expect(light.get(`--${token}`), `light ${token}`).toBe(lightValue);
      expect(dark.get(`--${token}`), `dark ${token}`).toBe(darkValue);
    }
    expect(light.get("--shadow-tile-v")).toBe("var(--shadow-tile-edge-v), var(--shadow-tile-soft-v)");
    expect(dark.has("--shadow-tile-v")).toBe(false);
  });

  it("draws a pane's soft shadow from a strip under its face, outside the face's clip", () => {
    // Blurred over the whole pane, that layer cost a quarter of the first frame without a GPU.
    const rule = (selector: string) => {
      const start = css.indexOf(`${selector} {`);
      expect(start, selector).toBeGreaterThanOrEqual(0);
      return css.slice(start, css.indexOf("}", start));
    };
    expect(rule(".pane")).toContain("isolation: isolate;");
    expect(rule(".pane")).not.toMatch(/overflow|box-shadow|background/);
    expect(rule(".pane::after")).toMatch(/z-index: -1;[^]*height: 64px;[^]*box-shadow: var\(--shadow-tile-soft-v\);/);
    expect(rule(".pane-face")).toMatch(/background: var\(--color-tile\);\s*box-shadow: var\(--shadow-tile-edge-v\);/);
  });

  it("draws thin scrollbars in the page, with nothing that hands them back to the engine", () => {
    // The engine's own scrollbars fade over seconds whenever the pointer crosses a pane, each
    // step redrawing the view; either standard property brings them back over these rules.
    expect(css).not.toMatch(/scrollbar-(width|color)\s*:/);
    expect(css).toMatch(/::-webkit-scrollbar\s*\{[^}]*width: 8px;/);
    expect(css).toMatch(/::-webkit-scrollbar-thumb\s*\{[^}]*background: var\(--color-stone\) padding-box;/);
    expect(css).toMatch(/::-webkit-scrollbar-track,\s*::-webkit-scrollbar-corner\s*\{\s*background: transparent;/);
  });

  it("cuts every transition and animation to 0.01 ms for reduced motion", () => {
    const start = css.indexOf("@media (prefers-reduced-motion: reduce)");
    expect(start).toBeGreaterThanOrEqual(0);
    const block = css.slice(start, css.indexOf("}", css.indexOf("{", css.indexOf("{", start) + 1)));
    expect(block).toMatch(/\*,\s*\*::before,\s*\*::after/);
    expect(block).toContain("transition-duration: 0.01ms !important;");
    expect(block).toContain("animation-duration: 0.01ms !important;");
  });
});

/** [token, light, dark], as the stylesheet must hold them. */
const TOKENS: [string, string, string][] = [
  ["color-paper", "#f4f1ef", "#110d0f"],
  ["color-tile", "#fff", "#1b1618"],
  ["color-sand", "#f0ebe8", "#2a2326"],
  ["color-line", "#e3ddda", "#2f282b"],
  ["color-stone", "#b8b0ac", "#6e6467"],
  ["color-muted", "#6e6662", "#a69d99"],
  ["color-ink-soft", "#3a3431", "#d6cfcb"],
  ["color-ink", "#16110f", "#f6f1ee"],
  ["color-cherry", "#e0195a", "#ff3d7f"],
  ["color-cherry-deep", "#9e0f3f", "#ff6d9c"],
  ["color-cherry-soft", "#ff4d82", "#ff8fb4"],
  ["color-cherry-tint", "#fde6ee", "#3b1522"],
  ["color-on-cherry", "#fff", "#16110f"],
  ["color-ok", "#138a52", "#4fd48a"],
  ["color-bad", "#c81e3a", "#ff6b7f"],
  ["color-bad-tint", "#fde4e8", "#3a1419"],
  ["color-scrim", "#16110f59", "#0009"],
  ["shadow-tile-edge-v", "0 1px 0 #16110f0a", "inset 0 0 0 1px #ffffff0f"],
  ["shadow-tile-soft-v", "0 8px 24px -12px #16110f1f", "0 8px 24px -12px #0009"],
  [
    "shadow-lift-v",
    "0 2px 4px #16110f0d, 0 18px 40px -16px #16110f47, 0 0 0 1px #16110f0d",
    "inset 0 0 0 1px #ffffff1a, 0 18px 40px -16px #000c",
  ],
];
