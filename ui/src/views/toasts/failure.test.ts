import { describe, expect, it } from "vitest";
import type { ErrorCode } from "../../api";
import { uiTexts } from "../../texts";
import { failureText } from "./failure";

describe("failure toast text", () => {
  it.each<[string, "de" | "en", ErrorCode, string | undefined, string]>([
    ["a known code says what it means", "en", "unreachable", "connection refused", "Printing failed: Server unreachable. Check your internet connection."],
    ["an unknown failure names the reason passed along", "en", "unknown", "No application is registered as handling this file", "Printing failed: No application is registered as handling this file"],
    ["an unknown failure without a reason", "en", "unknown", undefined, "Printing failed: Unknown error."],
    ["a blank reason is no reason", "en", "unknown", "  ", "Printing failed: Unknown error."],
    ["German", "de", "unreachable", undefined, "Drucken fehlgeschlagen: Server nicht erreichbar. Prüfe deine Internetverbindung."],
    // a file or folder that could not be written names the system's reason, not the password store
    ["a file failure", "en", "storage", "Permission denied (os error 13)", "Printing failed: Permission denied (os error 13)"],
    ["a file failure naming its file", "de", "storage", "report.pdf: No space left on device (os error 28)", "Drucken fehlgeschlagen: report.pdf: No space left on device (os error 28)"],
    ["a storage failure without a reason", "en", "storage", undefined, "Printing failed: Secure password storage is not available."],
    // the credential store's own failures keep the password-store text
    ["the credential store out of reach", "en", "storage", "Couldn't access platform secure storage: The name is not activatable", "Printing failed: Secure password storage is not available."],
    ["the credential store refusing", "de", "storage", "Platform secure storage failure: Cannot create an item in a locked collection", "Drucken fehlgeschlagen: Sicherer Passwortspeicher nicht verfügbar."],
    ["a stored password that is no text", "en", "storage", "Data is not UTF-8 encoded", "Printing failed: Secure password storage is not available."],
    ["a password too long for the store", "en", "storage", "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars", "Printing failed: Secure password storage is not available."],
  ])("%s", (_, language, error, detail, expected) => {
    const t = uiTexts[language];
    expect(failureText(t, t.printFailed, { error, detail })).toBe(expected);
  });
});
