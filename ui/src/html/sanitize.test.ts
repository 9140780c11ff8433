import { describe, expect, it } from "vitest";
import { SANITIZE_EXPECTED, SANITIZE_HOSTILE, hostileFaults } from "../test/sanitizeCases";
import { sanitizeHtml } from "./sanitize";

describe("sanitizeHtml", () => {
  it.each(SANITIZE_EXPECTED)("%j", (input, want) => {
    expect(sanitizeHtml(input)).toBe(want);
  });
});

describe("sanitizeHtml against hostile markup", () => {
  it.each(SANITIZE_HOSTILE)("%s", (_name, payload) => {
    expect(hostileFaults(sanitizeHtml(payload), sanitizeHtml)).toEqual([]);
  });
});
