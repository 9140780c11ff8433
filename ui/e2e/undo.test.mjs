// Undo at the very end of its window, end to end on the testbed, in German
// and in English: an archive whose reply reaches the page only after the
// back end has carried it out offers no undo; an undo of an archive or a
// send that reaches the back end after it began says it came too late, and
// the composer, the list and the server agree that the action went ahead.
// A failed send's notice stays clear of an open composer's buttons and can
// be closed (screenshots in light and dark go to the build tree).
//
// The moments are made by holding one call of the page in the program's
// test build (e2e_hold), never by waiting a time: the test releases it once
// the server shows that the back end has carried the action out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { By, Key } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const STEP = { timeout: 5 * 60_000 };
const COMPOSER = "dialog[open] #c-subject";

const TEXTS = {
  de: {
    undo: "Rückgängig",
    archived: "Archiviert",
    sendingUndo: "Wird in 5 Sekunden gesendet",
    sent: "Nachricht gesendet",
    tooLateArchive: "Zu spät zum Rückgängigmachen: bereits archiviert",
    tooLateSend: "Zu spät zum Rückgängigmachen: Die Nachricht wird gesendet",
    sendFailed: "Senden fehlgeschlagen",
    retry: "Erneut versuchen",
    close: "Schließen",
    closeSaves: "Schließen (als Entwurf speichern)",
    settings: "Einstellungen",
    dark: "Dunkel",
  },
  en: {
    undo: "Undo",
    archived: "Archived",
    sendingUndo: "Sending in 5 seconds",
    sent: "Message sent",
    tooLateArchive: "Too late to undo: already archived",
    tooLateSend: "Too late to undo: the message is being sent",
    sendFailed: "Sending failed",
    retry: "Try again",
    close: "Close",
    closeSaves: "Close (save as draft)",
    settings: "Settings",
    dark: "Dark",
  },
};

for (const language of ["de", "en"]) {
  const T = TEXTS[language];
  const REPLY_LATE = `Late reply ${language}: archived meanwhile`;
  const UNDO_LATE = `Late undo ${language}: archive goes ahead`;
  const SEND_LATE = `Late undo ${language}: send goes ahead`;

  describe(`undo at the end of its window (${language})`, () => {
    let testbed;
    let data;
    let scratch;
    let program;
    let page;

    const call = async (command, args = {}) => {
      const reply = await inPage(program.driver, `return window.__TARNWICK__.invoke(arguments[0], arguments[1]);`, command, args);
      assert.ok(!reply || !reply.thrown, `${command}: ${JSON.stringify(reply)}`);
      return reply;
    };
    const press = (key) => program.driver.actions().sendKeys(key).perform();
    const onServer = (folder, subject) => testbed.flagsOf(folder, subject).length;
    const movedOnServer = (subject, present, absent) =>
      page.waitFor(
        () => onServer(present, subject) === 1 && onServer(absent, subject) === 0,
        `"${subject}" in ${present} and not in ${absent} on the server`,
        60000,
      );
    const held = (command) => page.waitFor(() => call("e2e_held", { command }), `the held call of ${command}`);
    // Every toast text shown since sign-in, with the names of the buttons it ever had, so that a
    // short-lived toast is not missed by a look that comes late on a loaded machine.
    const recordToasts = () =>
      inPage(
        program.driver,
        `window.__toastsSeen = {};
         const note = () => {
           for (const toast of document.querySelectorAll("[role=status]")) {
             const span = toast.querySelector(":scope > span");
             if (!span) continue;
             const seen = (window.__toastsSeen[span.textContent.trim()] ??= []);
             for (const b of toast.querySelectorAll("button")) {
               const name = b.getAttribute("aria-label") || b.textContent.trim();
               if (!seen.includes(name)) seen.push(name);
             }
           }
         };
         new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`,
      );
    // The button names of the toast with this text once it was shown.
    const toastSeen = (text) =>
      page.waitFor(async () => ((await inPage(program.driver, "return window.__toastsSeen;")) ?? {})[text] ?? null, `a toast "${text}"`);
    // The shown toast whose text matches, with the names of its buttons.
    const toastNow = async (pattern) => {
      try {
        for (const toast of await page.$$("[role=status]")) {
          const [text] = await toast.findElements(By.css(":scope > span"));
          if (!text || !pattern.test((await text.getAttribute("textContent")).trim())) continue;
          const buttons = [];
          for (const b of await toast.findElements(By.css("button"))) {
            buttons.push({ element: b, name: (await b.getAttribute("aria-label")) || (await b.getAttribute("textContent")).trim() });
          }
          return { toast, buttons };
        }
      } catch {
        // the toast re-rendered while it was read: look again
      }
      return null;
    };
    const clickOnToast = (pattern, name) =>
      page.waitFor(async () => {
        const found = await toastNow(pattern);
        const button = found?.buttons.find((b) => b.name === name);
        if (!button) return false;
        try {
          await button.element.click();
          return true;
        } catch {
          return false;
        }
      }, `${name} on the toast ${pattern}`);
    const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
    const noDialog = () => page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "no dialog open");
    const archiveByKey = async (subject) => {
      await page.openConversation(subject);
      await press("e");
      await page.waitForNoOption(subject);
    };

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      testbed = startTestbed();
      for (const subject of [REPLY_LATE, UNDO_LATE]) testbed.deliver(subject);
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-undo-"));
      scratch = mkdtempSync(path.join(tmpdir(), "tw-e2e-undo-files-"));
      process.env.XDG_DATA_HOME = data;
      process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
      process.env.LANGUAGE = language;
      program = await startProgram(BINARY);
      page = pageOf(program.driver);
      await signIn(page, testbed.env);
      for (const subject of [REPLY_LATE, UNDO_LATE]) await page.waitForOption(subject);
      await recordToasts();
    });

    after(async () => {
      try {
        if (program) await program.stop().catch(() => {});
      } finally {
        if (testbed) testbed.stop();
        for (const dir of [data, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
      }
    });

    it("offers no undo for an archive whose reply came after the back end carried it out", STEP, async () => {
      await call("e2e_hold", { command: "mail_bulk", until: "reply" });
      await archiveByKey(REPLY_LATE);
      await held("mail_bulk");
      await movedOnServer(REPLY_LATE, "Archive", "INBOX");
      assert.equal(await call("e2e_release", { command: "mail_bulk" }), true);
      assert.deepEqual(await toastSeen(T.archived), [T.close], "reported, with nothing to undo");
      assert.ok(!(await page.optionTexts()).some((t) => t.includes(REPLY_LATE)), "not back in the list");
    });

    it("says an undo came too late when the archive began before it reached the back end", STEP, async () => {
      await call("e2e_hold", { command: "mail_undo", until: "request" });
      await archiveByKey(UNDO_LATE);
      await clickOnToast(exactly(T.archived), T.undo);
      await held("mail_undo");
      await movedOnServer(UNDO_LATE, "Archive", "INBOX");
      assert.equal(await call("e2e_release", { command: "mail_undo" }), true);
      await toastSeen(T.tooLateArchive);
      assert.ok(!(await page.optionTexts()).some((t) => t.includes(UNDO_LATE)), "not back in the list");
      assert.equal(onServer("Archive", UNDO_LATE), 1, "in the Archive on the server");
      assert.equal(onServer("INBOX", UNDO_LATE), 0, "not in the INBOX on the server");
    });

    it("says an undo of a send came too late when the send began before it; no composer opens and the message arrives", STEP, async () => {
      await call("e2e_hold", { command: "mail_undo", until: "request" });
      await (await page.$("aside button.btn-primary")).click();
      await page.shown(COMPOSER);
      await (await page.$("dialog[open] #c-to")).sendKeys(testbed.env.TESTBED_USER1, Key.ENTER);
      await (await page.$(COMPOSER)).sendKeys(SEND_LATE);
      await (await page.$("dialog[open] [role=textbox][contenteditable]")).sendKeys("Sent although undone too late.");
      await (await page.$("dialog[open] footer button.btn-primary")).click();
      await noDialog();
      await clickOnToast(exactly(T.sendingUndo), T.undo);
      await held("mail_undo");
      await page.waitFor(() => onServer("INBOX", SEND_LATE) === 1, `"${SEND_LATE}" delivered`, 60000);
      assert.equal(await call("e2e_release", { command: "mail_undo" }), true);
      await toastSeen(T.tooLateSend);
      await toastSeen(T.sent);
      assert.equal((await page.$$("dialog[open]")).length, 0, "no composer opened");
      await page.waitFor(() => onServer("Sent", SEND_LATE) === 1, `"${SEND_LATE}" in Sent`, 60000);
      assert.equal(onServer("INBOX", SEND_LATE), 1, "delivered once");
    });

    it("keeps a failed send's notice clear of an open composer's buttons, and closes it there", STEP, async () => {
      const file = path.join(scratch, "figures.txt");
      writeFileSync(file, "Quarterly figures\n");
      await (await page.$("aside button.btn-primary")).click();
      await page.shown(COMPOSER);
      await (await page.$("dialog[open] #c-to")).sendKeys(testbed.env.TESTBED_USER2, Key.ENTER);
      await (await page.$(COMPOSER)).sendKeys("Figures attached");
      await call("e2e_drop", { uriList: `${pathToFileURL(file).href}\r\n` });
      await page.waitFor(
        async () => (await Promise.all((await page.$$("dialog[open] li span")).map(page.textOf))).includes("figures.txt"),
        "the attachment in the composer",
      );
      // gone from the disk before the send reads it
      rmSync(file);
      await (await page.$("dialog[open] footer button.btn-primary")).click();
      await noDialog();
      const failed = new RegExp(`^${T.sendFailed}: `);
      await page.waitFor(() => toastNow(failed), "the failed send reported");

      // Every footer button takes a click itself at its middle and halfway to each of its edges
      // (the buttons are round: their corners are not theirs).
      const footerClear = () =>
        inPage(
          program.driver,
          `const footer = document.querySelector("dialog[open] footer");
           const blocked = [];
           for (const button of footer.querySelectorAll("button")) {
             const r = button.getBoundingClientRect();
             const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
             const points = [[x, y], [x - r.width / 4, y], [x + r.width / 4, y], [x, y - r.height / 4], [x, y + r.height / 4]];
             for (const [px, py] of points) {
               const hit = document.elementFromPoint(px, py);
               if (!button.contains(hit)) blocked.push(\`\${button.title || button.textContent} at \${Math.round(px)},\${Math.round(py)}: \${hit && hit.outerHTML.slice(0, 80)}\`);
             }
           }
           const toast = document.querySelector("dialog[open] [role=status]");
           const inside = (a, b) => a.top >= b.top && a.bottom <= b.bottom && a.left >= b.left && a.right <= b.right;
           const shown = toast !== null && inside(toast.getBoundingClientRect(), document.querySelector("dialog[open]").getBoundingClientRect());
           return { blocked, shown };`,
        );
      const openComposer = async () => {
        await (await page.$("aside button.btn-primary")).click();
        await page.shown(COMPOSER);
        await page.waitFor(async () => (await page.$$("dialog[open] [role=status]")).length > 0, "the notice in the composer");
      };
      const closeComposer = async () => {
        await (await page.$(`dialog[open] header button[aria-label='${T.closeSaves}']`)).click();
        await noDialog();
      };

      await openComposer();
      assert.deepEqual(await footerClear(), { blocked: [], shown: true });
      await saveScreenshot(program.driver, `toast-over-composer-light-${language}`);
      await closeComposer();

      await (await page.$(`aside button[aria-label='${T.settings}']`)).click();
      await page.shown("dialog[open] [role=radiogroup]");
      for (const radio of await page.$$("dialog[open] [role=radiogroup] [role=radio]")) {
        if ((await page.textOf(radio)).trim() === T.dark) await radio.click();
      }
      await page.waitFor(async () => (await inPage(program.driver, `return document.documentElement.getAttribute("data-theme");`)) === "dark", "the dark theme");
      await (await page.$("dialog[open]")).sendKeys(Key.ESCAPE);
      await noDialog();

      await openComposer();
      assert.deepEqual(await footerClear(), { blocked: [], shown: true });
      await saveScreenshot(program.driver, `toast-over-composer-dark-${language}`);
      await clickOnToast(failed, T.close);
      await page.waitFor(async () => (await toastNow(failed)) === null, "the notice closed");
      assert.equal((await page.$$(COMPOSER)).length, 1, "the composer stays open");
      await closeComposer();
      for (const d of await call("drafts_pending")) await call("drafts_discard", { draft: d });
    });
  });
}
