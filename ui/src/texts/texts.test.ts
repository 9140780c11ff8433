import { describe, expect, it } from "vitest";
import type { ErrorCode, SpecialUse } from "../api/types";
import { pickTexts, uiTexts } from "./index";

const { de, en } = uiTexts;

describe("text tables", () => {
  it("hold every text in both languages, at every depth: the same keys, the same kind of value, none empty", () => {
    const compare = (a: unknown, b: unknown, at: string) => {
      expect(typeof b, at).toBe(typeof a);
      if (typeof a === "string") {
        expect(a, `de ${at}`).not.toBe("");
        expect(b, `en ${at}`).not.toBe("");
      } else if (typeof a === "function" && typeof b === "function") {
        expect(b.length, at).toBe(a.length);
      } else if (typeof a === "object" && a !== null && typeof b === "object" && b !== null) {
        expect(Object.keys(b), at).toEqual(Object.keys(a));
        for (const key of Object.keys(a)) compare((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key], `${at}.${key}`);
      } else {
        expect.unreachable(`${at} is neither a text, a function nor a table`);
      }
    };
    compare(de, en, "t");
  });

  it("have a text for every error code and every special folder in both languages", () => {
    const codes: ErrorCode[] = [
      "auth", "unreachable", "timeout", "tls", "smtpAuth", "smtpRejected",
      "tooLarge", "noFolder", "noAccount", "storage", "unknown",
    ];
    const uses: SpecialUse[] = ["inbox", "sent", "drafts", "trash", "junk", "archive"];
    for (const t of [de, en]) {
      expect(Object.keys(t.errors).sort()).toEqual([...codes].sort());
      expect(Object.keys(t.special).sort()).toEqual([...uses].sort());
      for (const text of [...Object.values(t.errors), ...Object.values(t.special)]) expect(text).not.toBe("");
    }
    expect([de.special.trash, en.special.trash]).toEqual(["Papierkorb", "Bin"]);
  });

  it.each([
    ["appName", "Tarnwick Mail", "Tarnwick Mail"],
    ["loginLead", "Melde dich mit deiner Tarnwick-E-Mail-Adresse an.", "Sign in with your Tarnwick email address."],
    [
      "defaultClientHint",
      "mailto:-Links öffnen in Tarnwick Mail. Die App trägt sich dafür als Standard deines Desktops ein.",
      "mailto: links open in Tarnwick Mail. The app sets itself as your desktop’s default for them.",
    ],
    ["signatureHint", "Wird mit „-- “ unter neue Nachrichten und Antworten gesetzt.", "Added below new messages and replies with “-- ”."],
    ["aliasesHint", "Aliase deines Postfachs (in mailcow angelegt).", "Aliases of your mailbox (created in mailcow)."],
  ] as const)("keep %s exactly, typographic quotation marks included", (key, german, english) => {
    expect(de[key]).toBe(german);
    expect(en[key]).toBe(english);
  });

  it("keep the error texts exactly", () => {
    const rows: [ErrorCode, string, string][] = [
      ["auth", "Anmeldung fehlgeschlagen. Prüfe E-Mail-Adresse und Passwort.", "Sign-in failed. Check your email address and password."],
      ["unreachable", "Server nicht erreichbar. Prüfe deine Internetverbindung.", "Server unreachable. Check your internet connection."],
      ["timeout", "Zeitüberschreitung – der Server antwortet nicht.", "Timed out – the server is not responding."],
      ["tls", "Sichere Verbindung fehlgeschlagen (Zertifikat).", "Secure connection failed (certificate)."],
      ["smtpAuth", "Anmeldung am Postausgangsserver (SMTP) fehlgeschlagen.", "Sign-in to the outgoing server (SMTP) failed."],
      ["smtpRejected", "Der Server hat die Nachricht abgelehnt. Prüfe die Empfänger.", "The server rejected the message. Check the recipients."],
      ["tooLarge", "Die Nachricht ist zu groß für den Server.", "The message is too large for the server."],
      ["noFolder", "Der passende Ordner fehlt im Postfach.", "The matching folder is missing in the mailbox."],
      ["noAccount", "Konto nicht gefunden.", "Account not found."],
      ["storage", "Sicherer Passwortspeicher nicht verfügbar.", "Secure password storage is not available."],
      ["unknown", "Unbekannter Fehler.", "Unknown error."],
    ];
    for (const [code, german, english] of rows) {
      expect(de.errors[code], code).toBe(german);
      expect(en.errors[code], code).toBe(english);
    }
  });

  it("list the same thirteen shortcuts in both languages", () => {
    expect(de.shortcutList).toHaveLength(13);
    expect(en.shortcutList).toHaveLength(13);
    expect(de.shortcutList[5]).toEqual(["Entf / #", "Löschen"]);
    expect(en.shortcutList[10]).toEqual(["Ctrl+Enter", "Send"]);
  });
});

describe("counted and composed texts", () => {
  it.each([
    ["messages 0", de.messages(0), "0 Nachrichten", en.messages(0), "0 messages"],
    ["messages 1", de.messages(1), "1 Nachricht", en.messages(1), "1 message"],
    ["messages 1234", de.messages(1234), "1.234 Nachrichten", en.messages(1234), "1,234 messages"],
    ["selected 1", de.selected(1), "1 ausgewählt", en.selected(1), "1 selected"],
    ["selected 1234", de.selected(1234), "1234 ausgewählt", en.selected(1234), "1234 selected"],
    ["inConversation 1", de.inConversation(1), "1 Nachrichten in dieser Unterhaltung", en.inConversation(1), "1 messages in this conversation"],
    ["attachments 0", de.attachments(0), "0 Anhänge", en.attachments(0), "0 attachments"],
    ["attachments 1", de.attachments(1), "1 Anhang", en.attachments(1), "1 attachment"],
    ["attachments 1234", de.attachments(1234), "1234 Anhänge", en.attachments(1234), "1234 attachments"],
    ["showOlder 1", de.showOlder(1), "1 ältere Nachricht", en.showOlder(1), "1 older message"],
    ["showOlder 0", de.showOlder(0), "0 ältere Nachrichten", en.showOlder(0), "0 older messages"],
    ["didDelete 1", de.didDelete(1), "Gelöscht", en.didDelete(1), "Deleted"],
    ["didDelete 0", de.didDelete(0), "0 gelöscht", en.didDelete(0), "0 deleted"],
    ["didArchive 1234", de.didArchive(1234), "1234 archiviert", en.didArchive(1234), "1234 archived"],
    ["didMove 1", de.didMove(1, "Archiv"), "Nach „Archiv“ verschoben", en.didMove(1, "Archive"), "Moved to “Archive”"],
    ["didMove 3", de.didMove(3, "Archiv"), "3 nach „Archiv“ verschoben", en.didMove(3, "Archive"), "3 moved to “Archive”"],
    ["didSpam 2", de.didSpam(2), "2 als Spam markiert", en.didSpam(2), "2 marked as spam"],
    ["didNotSpam 1", de.didNotSpam(1), "In den Posteingang verschoben", en.didNotSpam(1), "Moved to inbox"],
    ["tooLateSend", de.tooLateSend, "Zu spät zum Rückgängigmachen: Die Nachricht wird gesendet", en.tooLateSend, "Too late to undo: the message is being sent"],
    ["tooLateArchive 1", de.tooLateArchive(1), "Zu spät zum Rückgängigmachen: bereits archiviert", en.tooLateArchive(1), "Too late to undo: already archived"],
    ["tooLateDelete 2", de.tooLateDelete(2), "Zu spät zum Rückgängigmachen: 2 bereits gelöscht", en.tooLateDelete(2), "Too late to undo: 2 already deleted"],
    ["tooLateMove 3", de.tooLateMove(3, "Archiv"), "Zu spät zum Rückgängigmachen: 3 bereits nach „Archiv“ verschoben",
      en.tooLateMove(3, "Archive"), "Too late to undo: 3 already moved to “Archive”"],
    ["tooLateSpam 1", de.tooLateSpam(1), "Zu spät zum Rückgängigmachen: bereits als Spam markiert", en.tooLateSpam(1), "Too late to undo: already marked as spam"],
    ["tooLateNotSpam 1", de.tooLateNotSpam(1), "Zu spät zum Rückgängigmachen: bereits in den Posteingang verschoben",
      en.tooLateNotSpam(1), "Too late to undo: already moved to inbox"],
    ["quoteHeader", de.quoteHeader("D", "S"), "Am D schrieb S:", en.quoteHeader("D", "S"), "On D, S wrote:"],
    ["tooLarge", de.tooLarge("30 MB"), "Anhänge zusammen 30 MB – der Server nimmt meist höchstens 25 MB an.",
      en.tooLarge("30 MB"), "Attachments total 30 MB – the server usually accepts at most 25 MB."],
    ["version updating itself", de.version("1.2", true), "Installiert ist Version 1.2. Neue Versionen installiert die App beim Start von selbst.",
      en.version("1.2", true), "Version 1.2 is installed. The app installs new versions on start."],
    ["version of an installation that does not update itself", de.version("1.2", false),
      "Installiert ist Version 1.2. Diese Installation aktualisiert sich nicht selbst; neue Versionen gibt es auf der Download-Seite.",
      en.version("1.2", false), "Version 1.2 is installed. This installation does not update itself; new versions are on the download page."],
    ["closeToTrayUnavailable", de.closeToTrayUnavailable, "Dein Desktop zeigt keine Symbole im Infobereich, daher beendet das Schließen des Fensters die App.",
      en.closeToTrayUnavailable, "Your desktop shows no tray icons, so closing the window quits the app."],
    ["autostartHintNoTray", de.autostartHintNoTray, "Startet mit geöffnetem Fenster, da dein Desktop keine Symbole im Infobereich zeigt.",
      en.autostartHintNoTray, "Starts with its window open, as your desktop shows no tray icons."],
  ])("%s", (_name, gotDe, wantDe, gotEn, wantEn) => {
    expect(gotDe).toBe(wantDe);
    expect(gotEn).toBe(wantEn);
  });

  it("inserts text arguments unchanged", () => {
    expect(en.invalidRecipient("<a@b> $1 $&")).toBe("Invalid address: <a@b> $1 $&");
    expect(de.removeAccountConfirm("x@y.de")).toBe("x@y.de von diesem Gerät entfernen? Auf dem Server wird nichts gelöscht.");
  });
});

describe("pickTexts", () => {
  it.each([
    ["de", de], ["de-CH", de], ["DE-at", de], ["de-DE", de],
    ["en-US", en], ["fr-FR", en], ["nl", en], ["", en],
  ])("%j", (tag, table) => {
    expect(pickTexts(tag)).toBe(table);
  });
});
