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
    ["no password stored for the account", "en", "storage", "No matching entry found in secure storage", "Printing failed: Secure password storage is not available."],
    ["a file whose name holds the store's words", "en", "storage", "secure storage notes.txt: No such file or directory (os error 2)", "Printing failed: secure storage notes.txt: No such file or directory (os error 2)"],
    // an address refused before any server saw the message is named; a server's refusal keeps the code's text
    ["an address the envelope cannot carry", "en", "smtpRejected", "jürgen@tarnwick.de: Invalid email user", "Printing failed: jürgen@tarnwick.de: Invalid email user"],
    ["an address without a domain", "de", "smtpRejected", "bob: Missing domain or user", "Drucken fehlgeschlagen: bob: Missing domain or user"],
    ["a server's refusal", "en", "smtpRejected", "permanent error (550): 5.1.1 <bob@x.org>: Recipient address rejected", "Printing failed: The server rejected the message. Check the recipients."],
    ["no recipients", "de", "smtpRejected", "no recipients", "Drucken fehlgeschlagen: Der Server hat die Nachricht abgelehnt. Prüfe die Empfänger."],
  ])("%s", (_, language, error, detail, expected) => {
    const t = uiTexts[language];
    expect(failureText(t, t.printFailed, { error, detail })).toBe(expected);
  });
});
