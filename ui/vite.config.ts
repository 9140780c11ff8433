/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The program embeds exactly the files of one build: index.html, one script,
// one stylesheet and five fonts. The fonts get short stable names so that the
// embedded paths read like the families they hold.
const FONT_NAMES: Record<string, string> = {
  "geist-latin-400-normal.woff2": "geist-400",
  "geist-latin-500-normal.woff2": "geist-500",
  "geist-latin-600-normal.woff2": "geist-600",
  "geist-mono-latin-wght-normal.woff2": "geist-mono-var",
  "bricolage-grotesque-latin-wght-normal.woff2": "bricolage-grotesque-var",
};

function assetFileName(info: { names?: string[] }): string {
  const name = info.names?.[0] ?? "";
  const font = FONT_NAMES[name];
  if (font) return `assets/${font}-[hash][extname]`;
  if (name.endsWith(".css")) return "assets/index-[hash][extname]";
  return "assets/[name]-[hash][extname]";
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts must stay files: the page's policy allows data: fonts, but the
    // embedded table is the one place assets come from.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: assetFileName,
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: "jsdom",
    // Eight builds share this machine's cores: a view test waits for its turn, not for a limit.
    testTimeout: 30000,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
