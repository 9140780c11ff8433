import type { Environment } from "vitest/runtime";

/**
 * The test files' environment: a browser's, whose DOM is built when a file runs (by dom.ts, the
 * setup file) rather than when its worker starts. Vitest allows a worker a fixed minute from its
 * start to the end of its environment's set-up, whatever the options; building jsdom takes most of
 * that on a loaded machine, while a file's run is bound by the test time-outs alone.
 */
export default {
  name: "dom-at-run",
  // Modules are resolved and transformed as for the page, as under jsdom.
  viteEnvironment: "client",
  setup: () => ({ teardown: () => {} }),
} satisfies Environment;
