import { describe, expect, it } from "vitest";
import type { ErrorCode, ErrorKind } from "../../api";
import { uiTexts } from "../../texts";
import { failureText } from "./failure";

// A kind a later back end may send that this page does not know yet.
const NEW_KIND = "quotaExceeded" as ErrorKind;

describe("failure toast text", () => {
  it.each<[string, "de" | "en", ErrorCode, string | undefined, ErrorKind | undefined, string]>([
    ["a known code says what it means", "en", "unreachable", "connection refused", undefined, "Printing failed: Server unreachable. Check your internet connection."],
    ["an unknown failure names the reason passed along", "en", "unknown", "No application is registered as handling this file", undefined, "Printing failed: No application is registered as handling this file"],
    ["an unknown failure without a reason", "en", "unknown", undefined, undefined, "Printing failed: Unknown error."],
    ["a blank reason is no reason", "en", "unknown", "  ", undefined, "Printing failed: Unknown error."],
    ["German", "de", "unreachable", undefined, undefined, "Drucken fehlgeschlagen: Server nicht erreichbar. Prüfe deine Internetverbindung."],
    // a file or folder that could not be written is said in the page's language, not blamed on the password store
    ["a file access refused", "en", "storage", "Permission denied (os error 13)", "fileDenied", "Printing failed: Access to the file or folder was denied."],
    ["a full disk in German", "de", "storage", "No space left on device (os error 28)", "diskFull", "Drucken fehlgeschlagen: Auf dem Datenträger ist nicht genug Platz."],
    ["a file that is gone", "de", "storage", "No such file or directory (os error 2)", "fileGone", "Drucken fehlgeschlagen: Die Datei oder der Ordner ist nicht mehr vorhanden."],
    ["a file failure the page has no words for names its reason", "de", "storage", "report.pdf: Is a directory (os error 21)", undefined, "Drucken fehlgeschlagen: report.pdf: Is a directory (os error 21)"],
    ["a folder where a file should be", "de", "storage", "report.pdf: Is a directory (os error 21)", "notAFile", "Drucken fehlgeschlagen: Wo eine Datei sein sollte, liegt etwas anderes, etwa ein Ordner."],
    ["a folder where a file should be, in English", "en", "storage", "Is a directory (os error 21)", "notAFile", "Printing failed: Where a file should be, there is something else, such as a folder."],
    ["a file whose name holds the store's words", "en", "storage", "Secure password storage is not available.txt: No such file or directory (os error 2)", undefined, "Printing failed: Secure password storage is not available.txt: No such file or directory (os error 2)"],
    ["a file whose name holds the store's words, by kind", "en", "storage", "Couldn't access platform secure storage.txt: No such file or directory (os error 2)", "fileGone", "Printing failed: The file or folder is no longer there."],
    ["a storage failure without a reason", "en", "storage", undefined, undefined, "Printing failed: The program’s data could not be read or saved."],
    ["a data file that does not read", "de", "storage", "EOF while parsing a string at line 1 column 7", "fileUnreadable", "Drucken fehlgeschlagen: Eine Datei mit den Daten des Programms ist beschädigt und lässt sich nicht lesen."],
    ["a data file that does not read, in English", "en", "storage", "expected value at line 1 column 1", "fileUnreadable", "Printing failed: A file of the program’s data is damaged and cannot be read."],
    ["a data file larger than the program writes", "de", "storage", "File too large (os error 27)", "fileTooLarge", "Drucken fehlgeschlagen: Eine Datei mit den Daten des Programms ist weit größer, als das Programm sie schreibt, und wird daher nicht gelesen."],
    ["an operation already under way", "en", "unknown", "already done", "alreadyDone", "Printing failed: It has already been done and can no longer be undone."],
    ["an operation already under way, in German", "de", "unknown", "already done", "alreadyDone", "Drucken fehlgeschlagen: Das ist schon geschehen und lässt sich nicht mehr rückgängig machen."],
    // the credential store is told by its kind, whatever its words
    ["the credential store out of reach", "en", "storage", "Couldn't access platform secure storage: The name is not activatable", "passwordStore", "Printing failed: Secure password storage is not available."],
    ["the credential store refusing, in German", "de", "storage", "Platform secure storage failure: Cannot create an item in a locked collection", "passwordStore", "Drucken fehlgeschlagen: Sicherer Passwortspeicher nicht verfügbar."],
    ["the credential store in words it never used", "en", "storage", "Permission denied (os error 13)", "passwordStore", "Printing failed: Secure password storage is not available."],
    // an address refused before any server saw the message is named in the page's language
    ["an address the envelope cannot carry", "en", "smtpRejected", "jürgen@tarnwick.de: Invalid email user", "addressRefused", "Printing failed: “jürgen@tarnwick.de” is not a valid email address."],
    ["an address without a domain, in German", "de", "smtpRejected", "bob: Missing domain or user", "addressRefused", "Drucken fehlgeschlagen: „bob“ ist keine gültige E-Mail-Adresse."],
    ["an address that holds a colon", "en", "smtpRejected", "\"a: b\"@x.org: Invalid input", "addressRefused", "Printing failed: “\"a: b\"@x.org” is not a valid email address."],
    ["the parser's words without the kind", "de", "smtpRejected", "bob: Missing domain or user", undefined, "Drucken fehlgeschlagen: Der Server hat die Nachricht abgelehnt. Prüfe die Empfänger."],
    ["a server's refusal", "en", "smtpRejected", "permanent error (550): 5.1.1 <bob@x.org>: Recipient address rejected", undefined, "Printing failed: The server rejected the message. Check the recipients."],
    ["no recipients", "de", "smtpRejected", "no recipients", undefined, "Drucken fehlgeschlagen: Der Server hat die Nachricht abgelehnt. Prüfe die Empfänger."],
    // a send whose last line got no answer is not said to have failed for a reason of the connection
    ["a send the server did not confirm", "en", "unreachable", "network error: connection closed", "sendUnconfirmed", "Printing failed: The server did not confirm the message. It may have been sent – look in Sent (or ask the recipient) before sending it again."],
    ["a send the server did not confirm, in German", "de", "timeout", "timed out", "sendUnconfirmed", "Drucken fehlgeschlagen: Der Server hat die Nachricht nicht bestätigt. Vielleicht wurde sie gesendet – sieh in „Gesendet“ nach (oder frag beim Empfänger), bevor du sie noch einmal sendest."],
    // an attachment's file is named, whatever its name holds, with why it cannot go
    ["a FIFO where an attachment was", "en", "storage", "report.pdf: not a regular file", "attachmentNotAFile", "Printing failed: “report.pdf” cannot be attached: it is not an ordinary file but something else, such as a pipe, a device or a folder."],
    ["an attachment that is gone, in German", "de", "storage", "a: b.txt: No such file or directory (os error 2)", "attachmentGone", "Drucken fehlgeschlagen: „a: b.txt“ lässt sich nicht anhängen: Die Datei ist nicht mehr vorhanden."],
    ["an attachment too large", "en", "storage", "film.mkv: larger than a message can carry", "attachmentTooLarge", "Printing failed: “film.mkv” cannot be attached: the file is larger than 48 MB, the most a message takes of one file."],
    ["an attachment too large, in German", "de", "storage", "film.mkv: larger than a message can carry", "attachmentTooLarge", "Drucken fehlgeschlagen: „film.mkv“ lässt sich nicht anhängen: Die Datei ist größer als 48 MB, mehr nimmt eine Nachricht von einer Datei nicht auf."],
    ["an attachment that cannot be read", "de", "storage", "x.pdf: Permission denied (os error 13)", "attachmentUnreadable", "Drucken fehlgeschlagen: „x.pdf“ lässt sich nicht anhängen: Die Datei ließ sich nicht lesen."],
    ["an attachment's failure without its name", "en", "storage", "not a regular file", "attachmentNotAFile", "Printing failed: not a regular file"],
    ["a message over the program's limit", "en", "tooLarge", "the message is larger than 67108864 bytes, the most the program builds", "messageTooLarge", "Printing failed: The message with its attachments is larger than 64 MB, the most the program sends. Remove an attachment and try again."],
    ["a message over the program's limit, in German", "de", "tooLarge", "the message is larger than 67108864 bytes, the most the program builds", "messageTooLarge", "Drucken fehlgeschlagen: Die Nachricht ist mit ihren Anhängen größer als 64 MB, mehr sendet das Programm nicht. Entferne einen Anhang und versuche es erneut."],
    ["a message over the server's SIZE", "de", "tooLarge", "message too large: the server takes at most 1000 bytes", undefined, "Drucken fehlgeschlagen: Die Nachricht ist zu groß für den Server."],
    // a kind this page does not know falls back to the back end's reason, or the code's text without one
    ["a kind the page does not know", "de", "tooLarge", "mailbox over quota", NEW_KIND, "Drucken fehlgeschlagen: mailbox over quota"],
    ["a kind the page does not know, without a reason", "en", "tooLarge", undefined, NEW_KIND, "Printing failed: The message is too large for the server."],
  ])("%s", (_, language, error, detail, kind, expected) => {
    const t = uiTexts[language];
    expect(failureText(t, t.printFailed, { error, detail, kind })).toBe(expected);
  });
});
