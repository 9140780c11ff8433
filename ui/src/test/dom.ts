import { afterAll } from "vitest";
import { builtinEnvironments } from "vitest/runtime";

// The DOM of every test file, as Vitest's jsdom environment builds it (see domEnvironment.ts).
const dom = await builtinEnvironments.jsdom.setup(globalThis, {});
afterAll(() => dom.teardown(globalThis));
