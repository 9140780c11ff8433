// What the program tells the user, end to end on the testbed, in German and
// in English: a file it could not write on a full disk says so in the user's
// language, and so does a setting that cannot be stored; a print that fails
// is reported, and print-to-file starts in the user's folder; a send and a save to the server
// that fail on an attachment gone from the disk name that file; every unsent
// local draft found at start can be reached, and each offer closed; an address
// still being typed survives quitting with the composer open; Settings and the
// composer's status line say only what holds; a notice over the settings leaves
// every control of it in reach; a draft that cannot be kept is marked in the
// composer for as long as its saves fail, and kept whole once one works; a
// message that may have been sent is told as a warning.
// Screenshots of each case go to the build tree.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { By, Key } from "selenium-webdriver";
import { inPage, programPids, startProgram } from "./driver.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const STEP = { timeout: 5 * 60_000 };
const COMPOSER = "dialog[open] #c-subject";
// How long the page shows a notice that is not closed, as its source says.
const TOAST_LIFETIME = Number(
  readFileSync(fileURLToPath(new URL("../src/views/toasts/useToasts.ts", import.meta.url)), "utf8").match(
    /DEFAULT_TOAST_LIFETIME = (\d+);/,
  )[1],
);
const literally = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

const TEXTS = {
  de: {
    settings: "Einstellungen",
    accounts: "Konten",
    senderName: "Absendername",
    accountSaveFailed: "Konto-Einstellungen nicht gespeichert",
    settingsSaveFailed: "Einstellungen nicht gespeichert",
    autostart: "Beim Anmelden starten",
    sendFailed: "Senden fehlgeschlagen",
    retry: "Erneut versuchen",
    draftSaveFailed: "Entwurf nicht gespeichert",
    passwordStore: "Sicherer Passwortspeicher nicht verfügbar.",
    diskFull: "Auf dem Datenträger ist nicht genug Platz.",
    reportGone: "„report.txt“ lässt sich nicht anhängen: Die Datei ist nicht mehr vorhanden.",
    printFailed: "Drucken fehlgeschlagen",
    draftRestore: "Nicht gespeicherter Entwurf gefunden",
    restore: "Wiederherstellen",
    close: "Schließen",
    closeSaves: "Schließen (als Entwurf speichern)",
    autostartHintNoTray: "Startet mit geöffnetem Fenster, da dein Desktop keine Symbole im Infobereich zeigt.",
    closeToTrayUnavailable: "Dein Desktop zeigt keine Symbole im Infobereich, daher beendet das Schließen des Fensters die App.",
    invalid: "Ungültige Adresse: bob",
    draftKeepFailed: "Entwurf nicht auf diesem Computer gesichert",
    draftKeepRetrying: "Das Sichern wird alle paar Sekunden erneut versucht; was du schreibst, wird gesichert, sobald es gelingt.",
    sendUnconfirmed:
      "Der Server hat die Nachricht nicht bestätigt. Vielleicht wurde sie gesendet – sieh in „Gesendet“ nach (oder frag beim Empfänger), bevor du sie noch einmal sendest.",
    general: "Allgemein",
    shortcuts: "Tastenkürzel",
    theme: "Hell",
  },
  en: {
    settings: "Settings",
    accounts: "Accounts",
    senderName: "Sender name",
    accountSaveFailed: "Account settings not saved",
    settingsSaveFailed: "Settings not saved",
    autostart: "Start at login",
    sendFailed: "Sending failed",
    retry: "Try again",
    draftSaveFailed: "Draft not saved",
    passwordStore: "Secure password storage is not available.",
    diskFull: "There is not enough space on the disk.",
    reportGone: "“report.txt” cannot be attached: the file is no longer there.",
    printFailed: "Printing failed",
    draftRestore: "Unsaved draft found",
    restore: "Restore",
    close: "Close",
    closeSaves: "Close (save as draft)",
    autostartHintNoTray: "Starts with its window open, as your desktop shows no tray icons.",
    closeToTrayUnavailable: "Your desktop shows no tray icons, so closing the window quits the app.",
    invalid: "Invalid address: bob",
    draftKeepFailed: "Draft not kept on this computer",
    draftKeepRetrying: "Saving is tried again every few seconds; what you type is kept as soon as it works.",
    sendUnconfirmed:
      "The server did not confirm the message. It may have been sent – look in Sent (or ask the recipient) before sending it again.",
    general: "General",
    shortcuts: "Keyboard shortcuts",
    theme: "Dark",
  },
};

for (const language of ["de", "en"]) {
  const T = TEXTS[language];

  describe(`notices to the user (${language})`, () => {
    let testbed;
    let data;
    let dataOnOwnDisk = false;
    let scratch;
    let program;
    let page;

    const start = async () => {
      program = await startProgram(BINARY);
      page = pageOf(program.driver);
    };
    const stopProgram = async () => {
      if (!program) return;
      const { stop } = program;
      program = undefined;
      try {
        await stop();
      } catch {
        // the session ended with the program
      }
    };
    const call = async (command, args = {}) => {
      const reply = await inPage(program.driver, `return window.__TARNWICK__.invoke(arguments[0], arguments[1]);`, command, args);
      assert.ok(!reply || !reply.thrown, `${command}: ${JSON.stringify(reply)}`);
      return reply;
    };
    const screenshot = (name) => saveScreenshot(program.driver, `${name}-${language}`);
    // The texts of the toasts shown, read from their text element; other
    // status lines (the settings' "Saved") have none.
    const toastTexts = async () => {
      const texts = [];
      try {
        for (const status of await page.$$("[role=status]")) {
          const [text] = await status.findElements(By.css(":scope > span"));
          if (text) texts.push((await text.getAttribute("textContent")).trim());
        }
      } catch {
        // a toast went while it was read: the next look finds the rest
      }
      return texts;
    };
    const toastLike = (pattern) =>
      page.waitFor(async () => (await toastTexts()).find((text) => pattern.test(text)) ?? null, `a toast ${pattern}`);
    const offerShown = async () => (await toastTexts()).includes(T.draftRestore);
    const offerButton = async (label) => {
      for (const toast of await page.$$("[role=status]")) {
        if ((await toast.getAttribute("textContent")).startsWith(T.draftRestore)) {
          for (const b of await toast.findElements(By.css("button"))) {
            const name = (await b.getAttribute("aria-label")) || (await b.getAttribute("textContent")).trim();
            if (name === label) return b;
          }
        }
      }
      return null;
    };
    const subjectShown = async () => (await page.shown(COMPOSER)).getAttribute("value");
    const closeComposer = async () => {
      await (await page.$(`dialog[open] header button[aria-label='${T.closeSaves}']`)).click();
      await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "the composer closed");
    };
    const pending = () => call("drafts_pending");
    // Runs the steps while the disk holding the data folder is full.
    const withFullDisk = async (steps) => {
      assert.ok(dataOnOwnDisk, "the data folder is on a small disk of its own");
      const filler = path.join(data, "filler");
      execFileSync("sh", ["-c", 'dd if=/dev/zero of="$1" bs=64k 2>/dev/null; true', "fill", filler]);
      try {
        await steps();
      } finally {
        rmSync(filler, { force: true });
      }
    };
    // Clicks the button of the toast whose text matches, when the button reads as given.
    const toastButton = (pattern, label) =>
      page.waitFor(async () => {
        try {
          for (const toast of await page.$$("[role=status]")) {
            const [text] = await toast.findElements(By.css(":scope > span"));
            if (!text || !pattern.test((await text.getAttribute("textContent")).trim())) continue;
            for (const b of await toast.findElements(By.css("button"))) {
              if ((await b.getAttribute("textContent")).trim() !== label) continue;
              await b.click();
              return true;
            }
          }
        } catch {
          // the toast re-rendered while it was read: look again
        }
        return false;
      }, `${label} on the toast ${pattern}`);

    // The controls of the open dialog that a notice covers where they are drawn, each looked at
    // scrolled to the lower edge of its pane, where a notice at the bottom would lie over it,
    // with the notices shown at that moment; in one go in the page, so none goes meanwhile.
    const coveredControls = () =>
      inPage(
        program.driver,
        `const dialog = document.querySelector("dialog[open]");
         const notices = [...dialog.querySelectorAll("[role=status]")];
         const covered = [];
         for (const control of dialog.querySelectorAll("button, input, select, textarea, a[href]")) {
           if (notices.some((n) => n.contains(control))) continue;
           control.scrollIntoView({ block: "end" });
           const box = control.getBoundingClientRect();
           if (box.width === 0 || box.height === 0) continue;
           const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
           const over = notices.some((n) => {
             const r = n.getBoundingClientRect();
             return r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
           });
           if (over || !hit || !(control === hit || control.contains(hit) || hit.closest("label")?.contains(control)))
             covered.push(control.getAttribute("aria-label") || control.textContent.trim() || control.outerHTML.slice(0, 80));
         }
         return { notices: notices.length, covered };`,
      );
    const theme = () => inPage(program.driver, `return document.documentElement.getAttribute("data-theme");`);
    // Holds the page's timers of a toast's lifetime, which the notices shown meanwhile end by,
    // until released; released, each runs as it would have, and the page's clock is its own again.
    const holdToastLifetimes = () =>
      inPage(
        program.driver,
        `const [lifetime] = args;
         const original = window.setTimeout;
         const held = [];
         window.__heldToastLifetimes = { original, held };
         window.setTimeout = (run, delay, ...rest) => {
           if (delay !== lifetime) return original.call(window, run, delay, ...rest);
           held.push(() => run(...rest));
           return original.call(window, () => {}, 0);
         };`,
        TOAST_LIFETIME,
      );
    const heldToastLifetimes = () => inPage(program.driver, `return window.__heldToastLifetimes.held.length;`);
    const releaseToastLifetimes = () =>
      inPage(
        program.driver,
        `const { original, held } = window.__heldToastLifetimes;
         window.setTimeout = original;
         delete window.__heldToastLifetimes;
         for (const run of held) run();`,
      );

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      testbed = startTestbed();
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-notices-"));
      // A disk of its own, which a step fills to the last byte.
      try {
        execFileSync("mount", ["-t", "tmpfs", "-o", "size=128m,mode=0700", "tmpfs", data], { stdio: "ignore" });
        dataOnOwnDisk = true;
      } catch {
        dataOnOwnDisk = false;
      }
      scratch = mkdtempSync(path.join(tmpdir(), "tw-e2e-print-"));
      process.env.XDG_DATA_HOME = data;
      process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
      process.env.LANGUAGE = language;
      await start();
      await signIn(page, testbed.env);
    });

    after(async () => {
      try {
        await stopProgram();
      } finally {
        if (testbed) testbed.stop();
        if (dataOnOwnDisk) execFileSync("umount", [data]);
        for (const dir of [data, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
      }
    });

    it("says in Settings what holds without a tray, and says so in the user's language when the account cannot be saved on a full disk", STEP, async () => {
      await (await page.$(`aside button[aria-label='${T.settings}']`)).click();
      await page.shown("dialog[open] section");
      await page.waitFor(
        async () => (await page.textOf(await page.$("dialog[open]"))).includes(T.closeToTrayUnavailable),
        "the tray switch answered",
      );
      const general = await page.textOf(await page.$("dialog[open]"));
      assert.ok(general.includes(T.autostartHintNoTray), general);
      const switches = await page.$$("dialog[open] input.toggle");
      // Start at login, then Keep running in the tray: off and not to be switched on
      assert.equal(await switches.at(-1).isSelected(), false);
      assert.equal(await switches.at(-1).isEnabled(), false);
      await screenshot("notice-settings-no-tray");

      // The disk holding the data folder is full.
      assert.ok(dataOnOwnDisk, "the data folder is on a small disk of its own");
      const filler = path.join(data, "filler");
      execFileSync("sh", ["-c", 'dd if=/dev/zero of="$1" bs=64k 2>/dev/null; true', "fill", filler]);
      try {
        for (const b of await page.$$("dialog[open] nav button")) {
          if ((await page.textOf(b)).trim() === T.accounts) await b.click();
        }
        const name = await page.shown(`dialog[open] input[aria-label='${T.senderName}']`);
        await name.sendKeys(" Renamed");
        await (await page.$("dialog[open] textarea")).click();
        // said in the user's language, not in the system's words, nor blamed on the password store
        await toastLike(new RegExp(`^${T.accountSaveFailed}: ${literally(T.diskFull)}$`));
        await screenshot("notice-file-failure");
      } finally {
        rmSync(filler, { force: true });
      }
      await (await page.$("dialog[open]")).sendKeys(Key.ESCAPE);
      await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "settings closed");
    });

    it("says a full disk in the user's language when a setting cannot be stored, and the switch keeps the stored value", STEP, async () => {
      await (await page.$(`aside button[aria-label='${T.settings}']`)).click();
      await page.shown("dialog[open] section");
      let autostart;
      for (const label of await page.$$("dialog[open] label")) {
        if ((await page.textOf(label)).includes(T.autostart)) autostart = await label.findElement(By.css("input.toggle"));
      }
      assert.ok(autostart, "the start-at-login switch");
      assert.equal(await autostart.isSelected(), false);
      const autostartNow = async () => {
        for (const label of await page.$$("dialog[open] label")) {
          if ((await page.textOf(label)).includes(T.autostart)) return label.findElement(By.css("input.toggle"));
        }
        throw new Error("no start-at-login switch");
      };
      const failed = new RegExp(`^${T.settingsSaveFailed}: ${literally(T.diskFull)}$`);
      await withFullDisk(async () => {
        await autostart.click();
        await toastLike(failed);
        assert.equal(await autostart.isSelected(), false, "the switch shows the stored value");
        await screenshot("notice-setting-not-stored");
        // The dialog's controls stay in reach under the notices: the switch is clicked again
        // while they show (a click that met a notice would fail), up to a full stack of three.
        for (let more = 0; more < 2; more++) {
          await autostart.click();
          await toastLike(failed);
        }
        await screenshot("notice-settings-controls-free");
        // Every control on each page of the dialog, with the notices shown, each page reached
        // by a click while they show. The notices' own clock is held in the page meanwhile, so
        // none goes between the looks: the switch brings one that is held.
        const openTab = async (name) => {
          for (const b of await page.$$("dialog[open] nav button")) {
            if ((await page.textOf(b)).trim() === name) await b.click();
          }
        };
        await holdToastLifetimes();
        try {
          await (await autostartNow()).click();
          await page.waitFor(async () => (await heldToastLifetimes()) > 0, "a notice held");
          await toastLike(failed);
          for (const tab of [T.accounts, T.shortcuts, T.general]) {
            await openTab(tab);
            const look = await coveredControls();
            assert.ok(look.notices > 0, `a notice shown over "${tab}"`);
            assert.deepEqual(look.covered, [], `controls of "${tab}" under a notice`);
          }
        } finally {
          await releaseToastLifetimes();
        }
      });
      assert.equal((await call("settings_get")).autostart, false);
      await (await page.$("dialog[open]")).sendKeys(Key.ESCAPE);
      await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "settings closed");
    });

    it("marks a draft that cannot be kept while the disk is full for as long as it is, keeps every word typed once there is room, and tells a message that may have been sent as a warning", STEP, async () => {
      // German in the light theme, English in the dark one: each look is seen in both.
      const chooseTheme = async (label) => {
        await (await page.$(`aside button[aria-label='${T.settings}']`)).click();
        await page.shown("dialog[open] [role=radiogroup]");
        for (const radio of await page.$$("dialog[open] [role=radiogroup] [role=radio]")) {
          if ((await page.textOf(radio)).trim() === label) await radio.click();
        }
        await (await page.$("dialog[open]")).sendKeys(Key.ESCAPE);
        await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "settings closed");
      };
      const look = language === "de" ? "light" : "dark";
      await chooseTheme(T.theme);
      await page.waitFor(async () => (await theme()) === look, `the ${look} theme`);
      try {
        // A send the server did not confirm: a warning, not a success nor a failure.
        await call("e2e_emit", { type: "opDone", opId: "unheard", kind: "send", ok: false, error: "unknown", errorKind: "sendUnconfirmed" });
        const warning = await page.waitFor(async () => {
          try {
            for (const toast of await page.$$("[role=status]")) {
              if ((await toast.getAttribute("textContent")).startsWith(T.sendUnconfirmed)) return toast;
            }
          } catch {
            // an earlier notice went while it was read: the next look finds the rest
          }
          return null;
        }, "the notice of a message that may have been sent");
        assert.equal(await warning.getAttribute("data-kind"), "warning");
        await screenshot(`notice-maybe-sent-warning-${look}`);
        await (await warning.findElement(By.css(`button[aria-label='${T.close}']`))).click();

        const subject = "Typed on a full disk";
        await (await page.$("aside button.btn-primary")).click();
        await page.shown(COMPOSER);
        await page.$(COMPOSER).sendKeys(subject);
        const body = await page.$("dialog[open] .composer-body");
        const words = [];
        const type = async (word) => {
          await body.sendKeys(`${word} `);
          words.push(word);
        };
        await type("Erstens");
        // The mark's text, null without one; undefined when it went while it was read.
        const mark = async () => {
          try {
            const [shown] = await page.$$("dialog[open] [role=alert]");
            return shown ? (await shown.getAttribute("textContent")).trim() : null;
          } catch {
            return undefined;
          }
        };
        const marked = `${T.draftKeepFailed}: ${T.diskFull} ${T.draftKeepRetrying}`;
        // Each autosave of the page is counted as the program answers it: held until it has
        // answered, then handed on.
        const held = () => page.waitFor(() => call("e2e_held", { command: "drafts_save_local" }), "an autosave");
        const nextSave = async () => {
          await call("e2e_hold", { command: "drafts_save_local", until: "reply" });
          await held();
          await call("e2e_release", { command: "drafts_save_local" });
        };
        await withFullDisk(async () => {
          // One autosave every three seconds: the first answers 3 s into the full disk, the
          // third 9 s, the tenth 30 s; the mark stands after each, and the words go on.
          for (let save = 1; save <= 10; save++) {
            await nextSave();
            await page.waitFor(async () => (await mark()) === marked, `the mark after failed autosave ${save}`);
            if (save === 2) await screenshot(`notice-draft-not-kept-${look}`);
            await type(`word${save}`);
          }
          // The next autosave is held before the program sees it, and reaches it once the
          // space is back: the first that can work.
          await call("e2e_hold", { command: "drafts_save_local", until: "request" });
          await held();
        });
        assert.equal(await mark(), marked, "the mark until a save has worked");
        await call("e2e_release", { command: "drafts_save_local" });
        await page.waitFor(async () => (await mark()) === null, "the mark gone after the first save that worked");
        const kept = (await pending()).find((d) => d.subject === subject);
        assert.ok(kept, "the draft is kept on this computer");
        const text = kept.html.replace(/<[^>]*>/g, " ");
        assert.deepEqual(words.filter((word) => !new RegExp(`\\b${word}\\b`).test(text)), [], "words typed but not kept");
        await closeComposer();
        for (const d of await pending()) await call("drafts_discard", { draft: d });
      } finally {
        await chooseTheme("System");
      }
    });

    it("prints to a file in the user's folder, and says so when the file cannot be written", STEP, async () => {
      const good = path.join(scratch, "printed.pdf");
      const reply = await call("e2e_print", { outputUri: pathToFileURL(good).href });
      // This run's home has no documents folder: print-to-file starts at home,
      // not in the program's working directory.
      assert.equal(reply.outputDir, pathToFileURL(homedir()).href);
      await page.waitFor(async () => existsSync(good) && statSync(good).size > 0, "the printed file");
      assert.ok(!(await toastTexts()).some((text) => text.startsWith(T.printFailed)), "no print failure");

      const blocker = path.join(scratch, "not-a-folder");
      writeFileSync(blocker, "");
      await call("e2e_print", { outputUri: pathToFileURL(path.join(blocker, "printed.pdf")).href });
      const text = await toastLike(new RegExp(`^${T.printFailed}: .+`));
      assert.ok(!text.includes(T.passwordStore), text);
      await screenshot("notice-print-failed");
    });

    it("offers every unsent local draft found at start, one after another, and leaves each stored when its offer is closed", STEP, async () => {
      const [account] = (await call("accounts_list")).data;
      const draft = (id, subject) => ({
        id, accountId: account.id, from: account.email, to: [], cc: [], bcc: [], subject, html: "<p>Kept</p>", attachments: [], updatedAt: 0,
      });
      await call("drafts_save_local", { draft: draft("11111111-1111-4111-8111-111111111111", "Older draft") });
      await new Promise((r) => setTimeout(r, 20));
      await call("drafts_save_local", { draft: draft("22222222-2222-4222-8222-222222222222", "Newest draft") });
      await program.driver.navigate().refresh();
      await page.shown("nav button[aria-current=page]");
      await page.waitFor(offerShown, "the offer of the drafts");
      await screenshot("notice-drafts-offer");

      await (await offerButton(T.restore)).click();
      assert.equal(await subjectShown(), "Newest draft");
      // The offer stays away while the composer is open: its status line is clear.
      assert.equal(await offerShown(), false);
      await (await page.$("dialog[open] footer button.btn-primary")).click();
      await page.waitFor(async () => (await page.textOf(await page.$("dialog[open] [aria-live=assertive]"))).trim() !== "", "the status line");
      await screenshot("notice-drafts-composer");
      await closeComposer();

      await page.waitFor(offerShown, "the offer of the older draft");
      await (await offerButton(T.restore)).click();
      assert.equal(await subjectShown(), "Older draft");
      await closeComposer();
      assert.equal(await offerShown(), false);

      await program.driver.navigate().refresh();
      await page.shown("nav button[aria-current=page]");
      await page.waitFor(offerShown, "the offer after a new start");
      // Closing the offer passes over the draft it offers: the next one is offered then. The
      // older draft was kept again when it was closed, so it is the newest now.
      const [, next] = (await pending()).map((d) => d.subject);
      await (await offerButton(T.close)).click();
      await (await page.waitFor(() => offerButton(T.restore), "the offer of the next draft")).click();
      assert.equal(await subjectShown(), next);
      await closeComposer();
      assert.equal(await offerShown(), false);
      await program.driver.navigate().refresh();
      await page.shown("nav button[aria-current=page]");
      await page.waitFor(offerShown, "the offer after another start");
      await (await offerButton(T.close)).click();
      await page.waitFor(offerShown, "the offer of the next draft");
      await (await offerButton(T.close)).click();
      await page.waitFor(async () => !(await offerShown()), "no offer left");
      assert.deepEqual((await pending()).map((d) => d.subject).sort(), ["Newest draft", "Older draft"]);
      for (const d of await pending()) await call("drafts_discard", { draft: d });
    });

    it("says a send or a save to the server failed on an attachment gone from the disk", STEP, async () => {
      const file = path.join(scratch, "report.txt");
      writeFileSync(file, "Quarterly figures\n");
      await call("e2e_undo_window", { ms: 1000 });
      await (await page.$("aside button.btn-primary")).click();
      await page.shown(COMPOSER);
      await page.$("dialog[open] #c-to").sendKeys(testbed.env.TESTBED_USER2, Key.ENTER);
      await page.$("dialog[open] #c-subject").sendKeys("Report attached");
      await call("e2e_drop", { uriList: `${pathToFileURL(file).href}\r\n` });
      const attached = async () => Promise.all((await page.$$("dialog[open] li span")).map(page.textOf));
      await page.waitFor(async () => (await attached()).includes("report.txt"), "the attachment in the composer");
      rmSync(file);

      await (await page.$("dialog[open] footer button.btn-primary")).click();
      const gone = literally(T.reportGone);
      const sendText = await toastLike(new RegExp(`^${T.sendFailed}: ${gone}$`));
      assert.ok(!sendText.includes(T.passwordStore), sendText);
      await screenshot("notice-send-attachment-gone");

      // Tried again and saved to the server, the draft fails on the same file.
      await toastButton(new RegExp(`^${T.sendFailed}: `), T.retry);
      await page.shown(COMPOSER);
      await page.$("dialog[open] #c-subject").sendKeys(" (figures)");
      await closeComposer();
      const saveText = await toastLike(new RegExp(`^${T.draftSaveFailed}: ${gone}$`));
      assert.ok(!saveText.includes(T.passwordStore), saveText);
      await screenshot("notice-save-attachment-gone");
      for (const d of await pending()) await call("drafts_discard", { draft: d });
    });

    it("keeps an address still being typed when the program quits with the composer open", STEP, async () => {
      const address = testbed.env.TESTBED_USER2;
      await (await page.$("aside button.btn-primary")).click();
      await page.shown(COMPOSER);
      await page.$("dialog[open] #c-subject").sendKeys("Typed before quitting");
      // no Enter, no comma: the address stays text in the field
      await page.$("dialog[open] #c-to").sendKeys(address);
      // The composer keeps the draft on this computer every few seconds, the
      // address being typed included; the program then quits.
      await page.waitFor(
        async () => (await pending()).some((d) => d.subject === "Typed before quitting" && d.to.includes(address)),
        "the typed address kept with the draft",
      );
      await call("e2e_tray_menu", { id: "quit" }).catch(() => {});
      await stopProgram();

      await start();
      await page.shown("nav button[aria-current=page]");
      const kept = (await pending()).find((d) => d.subject === "Typed before quitting");
      assert.ok(kept, "the draft is kept on this computer");
      assert.deepEqual(kept.to, [address]);
      await page.waitFor(offerShown, "the offer of the kept draft");
      await (await offerButton(T.restore)).click();
      assert.equal(await subjectShown(), "Typed before quitting");
      await page.shown(`dialog[open] span[title='${address}']`);
      await screenshot("notice-typed-recipient-kept");

      // A refused recipient is named until the recipients change.
      await page.$("dialog[open] #c-to").sendKeys("bob", Key.ENTER);
      await (await page.$("dialog[open] footer button.btn-primary")).click();
      const status = () => page.$("dialog[open] [aria-live=assertive]").getAttribute("textContent");
      await page.waitFor(async () => (await status()) === T.invalid, "the refused address named");
      await screenshot("notice-invalid-address");
      await (await page.$("dialog[open] span[title=bob] button")).click();
      await page.waitFor(async () => (await status()) === "", "the status line cleared");
      await screenshot("notice-invalid-address-removed");
      await closeComposer();
    });

    it("keeps what was typed a moment before the desktop ends the program", STEP, async () => {
      const address = testbed.env.TESTBED_USER2;
      const subject = "Typed just before the end";
      await (await page.$("aside button.btn-primary")).click();
      await page.shown(COMPOSER);
      await page.$("dialog[open] #c-subject").sendKeys(subject);
      await page.$("dialog[open] #c-to").sendKeys(address);
      // At once, well before the composer's next autosave would keep it.
      const [pid] = programPids(BINARY);
      assert.ok(pid, "the program runs");
      process.kill(pid, "SIGTERM");
      await page.waitFor(async () => !programPids(BINARY).includes(pid), "the program ended");
      await stopProgram();

      await start();
      await page.shown("nav button[aria-current=page]");
      const kept = (await pending()).find((d) => d.subject === subject);
      assert.ok(kept, "the draft is kept on this computer");
      assert.deepEqual(kept.to, [address]);
      for (const d of await pending()) await call("drafts_discard", { draft: d });
    });
  });
}
