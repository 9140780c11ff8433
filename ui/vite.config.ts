/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The program embeds exactly the files of one build: index.html, the entry
// script and the main script it loads, one stylesheet and five fonts. The
// fonts get short stable names so that the embedded paths read like the
// families they hold.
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

// The fonts of the main view's first frame. The page asks for them with its stylesheet rather
// than once its first layout finds text that needs them, so their text shows with that frame.
const FIRST_FRAME_FONTS = ["geist-400", "geist-500", "geist-600", "bricolage-grotesque-var"];

function preloadFirstFrameFonts(): Plugin {
  return {
    name: "tarnwick-preload-fonts",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        return FIRST_FRAME_FONTS.map((font) => {
          const file = files.find((f) => f.startsWith(`assets/${font}-`) && f.endsWith(".woff2"));
          if (!file) throw new Error(`the font ${font} is not in the build`);
          return {
            tag: "link",
            attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          };
        });
      },
    },
  };
}

// The entry script is small and sends the start requests; the main script it imports is
// fetched and compiled from the moment the page is read, not once the entry script runs.
function preloadMainScript(): Plugin {
  return {
    name: "tarnwick-preload-main-script",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c) => c.type === "chunk" && !c.isEntry);
        if (chunks.length !== 1) throw new Error(`expected one script besides the entry, found ${chunks.length}`);
        return [
          {
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: "", href: `/${chunks[0].fileName}` },
            injectTo: "head" as const,
          },
        ];
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadFirstFrameFonts(), preloadMainScript()],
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
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: assetFileName,
      },
    },
  },
  test: {
    // jsdom, built when a file runs instead of when its worker starts: see src/test/domEnvironment.ts.
    environment: "./src/test/domEnvironment.ts",
    setupFiles: ["./src/test/dom.ts"],
    // Eight builds share this machine's cores: a view test waits for its turn, not for a limit.
    testTimeout: 30000,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
