import { describe, expect, it } from "vitest";
import type { ErrorCode } from "../../api";
import { uiTexts } from "../../texts";
import { failureText } from "./failure";

describe("failure toast text", () => {
  it.each<[string, "de" | "en", ErrorCode, string | undefined, string]>([
    ["a known code says what it means", "en", "storage", "keyring locked", "Printing failed: Secure password storage is not available."],
    ["an unknown failure names the reason passed along", "en", "unknown", "No application is registered as handling this file", "Printing failed: No application is registered as handling this file"],
    ["an unknown failure without a reason", "en", "unknown", undefined, "Printing failed: Unknown error."],
    ["a blank reason is no reason", "en", "unknown", "  ", "Printing failed: Unknown error."],
    ["German", "de", "unreachable", undefined, "Drucken fehlgeschlagen: Server nicht erreichbar. Prüfe deine Internetverbindung."],
  ])("%s", (_, language, error, detail, expected) => {
    const t = uiTexts[language];
    expect(failureText(t, t.printFailed, { error, detail })).toBe(expected);
  });
});
