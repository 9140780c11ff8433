// A send whose last line reached the server but whose reply never came back,
// end to end in German and in English. A relay in front of the testbed's SMTP
// server passes everything on, the message's final "." included, then cuts
// the program off before the server's reply: the server delivers the message,
// the program never hears so. The toast then says the message may have been
// sent and offers the draft, never "Try again"; the draft opens under the
// "may have been sent" notice; and the message reaches the server once, a
// second time only when it is sent again from under that notice. The notice
// stays with the draft wherever the user keeps it: closed unedited to look in
// Sent, the draft is offered again at once; edited and closed with ×, it is
// saved to the server's Drafts, offered as maybe sent at the next start and
// opened from Drafts under the notice, drawn as a warning; its discard leaves
// no record of the send in the data folder.
// Screenshots of the toast and the notice, light and dark, go to the build tree.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import tls from "node:tls";
import { By, Key } from "selenium-webdriver";
import { inPage, programPids, startProgram } from "./driver.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { pageOf, submitSignIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const STEP = { timeout: 10 * 60_000 };
const COMPOSER = "dialog[open] #c-subject";
// Runs per language: ten over both.
const RUNS = 5;
const SERVICE = "com.tarnwick.mail";

const TEXTS = {
  de: {
    unconfirmed:
      "Der Server hat die Nachricht nicht bestätigt. Vielleicht wurde sie gesendet – sieh in „Gesendet“ nach (oder frag beim Empfänger), bevor du sie noch einmal sendest.",
    openDraft: "Entwurf öffnen",
    retry: "Erneut versuchen",
    sendFailed: "Senden fehlgeschlagen",
    close: "Schließen",
    closeSaves: "Schließen (als Entwurf speichern)",
    maybeSent: "Nachricht vielleicht schon gesendet",
    maybeSentHint: "Sieh in „Gesendet“ nach (oder frag beim Empfänger), bevor du sie noch einmal sendest.",
    settings: "Einstellungen",
    restore: "Wiederherstellen",
    discard: "Entwurf verwerfen",
    drafts: "Entwürfe",
    light: "Hell",
    dark: "Dunkel",
  },
  en: {
    unconfirmed:
      "The server did not confirm the message. It may have been sent – look in Sent (or ask the recipient) before sending it again.",
    openDraft: "Open draft",
    retry: "Try again",
    sendFailed: "Sending failed",
    close: "Close",
    closeSaves: "Close (save as draft)",
    maybeSent: "Message may have been sent already",
    maybeSentHint: "Look in Sent (or ask the recipient) before sending it again.",
    settings: "Settings",
    restore: "Restore",
    discard: "Discard draft",
    drafts: "Drafts",
    light: "Light",
    dark: "Dark",
  },
};

/**
 * An SMTP relay over TLS with the testbed's own certificate, so the program checks it as it
 * checks any server. It passes both directions on unchanged until the client's message ends with
 * its "." line; it passes that line on, closes the client's connection at once, reads the
 * server's reply to it and quits. `passes` lists each message so cut off: its subject and the
 * server's reply code once read.
 */
function startRelay(env) {
  const ca = readFileSync(env.TESTBED_CA_FILE);
  const passes = [];
  const sockets = new Set();
  const subjectOf = (lines) => {
    for (const line of lines) {
      if (line === "") break;
      const m = line.match(/^Subject: (.*)$/i);
      if (m) return m[1];
    }
    return null;
  };
  const server = tls.createServer(
    { cert: readFileSync(env.TESTBED_SERVER_CERT), key: readFileSync(env.TESTBED_SERVER_KEY) },
    (client) => {
      const upstream = tls.connect({ host: env.TESTBED_HOST, port: Number(env.TESTBED_SMTPS_PORT), ca });
      for (const s of [client, upstream]) {
        sockets.add(s);
        s.on("close", () => sockets.delete(s));
        s.on("error", () => {});
      }
      let cut = null;
      let pending = Buffer.alloc(0);
      let data = null;
      let reply = "";
      upstream.on("data", (chunk) => {
        if (!cut) {
          client.write(chunk);
          return;
        }
        reply += chunk.toString("latin1");
        const last = reply.match(/^(\d{3}) [^\r\n]*\r\n/m);
        if (last && cut.reply === null) {
          cut.reply = last[1];
          upstream.end("QUIT\r\n");
        }
      });
      client.on("data", (chunk) => {
        pending = Buffer.concat([pending, chunk]);
        for (let end; !cut && (end = pending.indexOf("\r\n")) >= 0; ) {
          const line = pending.subarray(0, end + 2);
          pending = pending.subarray(end + 2);
          upstream.write(line);
          const text = line.toString("latin1").slice(0, -2);
          if (data === null) {
            // The client sends the message only after the server's 354.
            if (/^DATA$/i.test(text)) data = [];
          } else if (text !== ".") {
            data.push(text);
          } else {
            // The last line is on its way to the server: the client hears nothing more.
            cut = { subject: subjectOf(data), reply: null };
            passes.push(cut);
            client.destroy();
          }
        }
      });
      client.on("close", () => {
        if (!cut) upstream.destroy();
      });
      upstream.on("close", () => client.destroy());
    },
  );
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, env.TESTBED_HOST, () =>
      resolve({
        port: server.address().port,
        passes,
        stop: () => {
          server.close();
          for (const s of sockets) s.destroy();
        },
      }),
    );
  });
}

for (const language of ["de", "en"]) {
  const T = TEXTS[language];

  describe(`a send whose reply was cut off (${language})`, () => {
    let testbed;
    let relay;
    let data;
    let program;
    let page;

    const call = async (command, args = {}) => {
      const reply = await inPage(program.driver, `return window.__TARNWICK__.invoke(arguments[0], arguments[1]);`, command, args);
      assert.ok(!reply || !reply.thrown, `${command}: ${JSON.stringify(reply)}`);
      return reply;
    };
    const screenshot = (name) => saveScreenshot(program.driver, `${name}-${language}`);
    // The toasts on screen: each one's text and the names of its buttons.
    const toasts = async () => {
      try {
        const found = [];
        for (const status of await page.$$("[role=status]")) {
          const [text] = await status.findElements(By.css(":scope > span"));
          if (!text) continue;
          const buttons = [];
          for (const b of await status.findElements(By.css("button"))) {
            buttons.push({ name: (await b.getAttribute("aria-label")) || (await b.getAttribute("textContent")).trim(), element: b });
          }
          found.push({ text: (await text.getAttribute("textContent")).trim(), buttons });
        }
        return found;
      } catch {
        // a toast changed while it was read
        return null;
      }
    };
    const unconfirmedToast = async () => (await toasts())?.find((toast) => toast.text === T.unconfirmed) ?? null;
    // Copies of the message that the server accepted, by their subject.
    const serverCopies = (subject) => {
      const dir = testbed.env.TESTBED_SMTP_RECEIVED_DIR;
      return readdirSync(dir)
        .filter((name) => name.endsWith(".envelope"))
        .filter((name) => {
          const message = readFileSync(path.join(dir, name.replace(/\.envelope$/, ".eml")), "latin1");
          return message.match(/^Subject: (.*?)\r?$/im)?.[1] === subject;
        }).length;
    };
    const passesOf = (subject) => relay.passes.filter((p) => p.subject === subject);
    // Waits for the server's replies to each cut-off message of the subject, then reads its copies.
    const delivered = async (subject, count) => {
      await page.waitFor(
        () => passesOf(subject).length === count && passesOf(subject).every((p) => p.reply !== null),
        `the server's reply to ${count} message(s) "${subject}"`,
      );
      assert.deepEqual(passesOf(subject).map((p) => p.reply), Array(count).fill("250"));
      assert.equal(serverCopies(subject), count, `copies of "${subject}" on the server`);
    };
    const setTheme = async (theme) => {
      await (await page.$(`aside button[aria-label='${T.settings}']`)).click();
      await page.shown("dialog[open] [role=radiogroup]");
      for (const radio of await page.$$("dialog[open] [role=radiogroup] [role=radio]")) {
        if ((await page.textOf(radio)).trim() === T[theme]) await radio.click();
      }
      await page.waitFor(
        async () => (await inPage(program.driver, `return document.documentElement.getAttribute("data-theme");`)) === theme,
        `the ${theme} theme`,
      );
      await (await page.$("dialog[open]")).sendKeys(Key.ESCAPE);
      await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "settings closed");
    };
    // Sends what the open composer holds, and waits for the toast that says the send went unheard.
    const sendUnheard = async () => {
      assert.equal(await unconfirmedToast(), null, "no such toast before the send");
      await (await page.$("dialog[open] footer button.btn-primary")).click();
      // The send's end, whichever toast says it: a plain failure fails here, by its text.
      const toast = await page.waitFor(
        async () => (await toasts())?.find((t) => t.text === T.unconfirmed || t.text.startsWith(T.sendFailed)) ?? null,
        "the toast of the send's end",
      );
      assert.equal(toast.text, T.unconfirmed);
      assert.deepEqual(toast.buttons.map((b) => b.name), [T.openDraft, T.close]);
      const all = await page.waitFor(toasts, "the toasts read");
      assert.ok(!all.some((t) => t.text.startsWith(T.sendFailed)), JSON.stringify(all.map((t) => t.text)));
      assert.ok(!all.some((t) => t.buttons.some((b) => b.name === T.retry)), "no toast offers to try again");
    };
    // Takes the toast's offer and checks the composer's notice.
    const openUnderNotice = async (subject) => {
      // Found again for the click: the stack re-renders as other toasts go.
      await page.waitFor(async () => {
        try {
          await (await unconfirmedToast())?.buttons.find((b) => b.name === T.openDraft).element.click();
        } catch {
          // the toast re-rendered under the click: look again
        }
        return (await page.$$(COMPOSER)).length > 0;
      }, "the draft opened from the toast");
      assert.equal(await (await page.shown(COMPOSER)).getAttribute("value"), subject);
      const note = await page.shown("dialog[open] [role=note]");
      const text = (await page.textOf(note)).replace(/\s+/g, " ").trim();
      assert.equal(text, `${T.maybeSent} ${T.maybeSentHint}`);
      assert.equal(await unconfirmedToast(), null, "the toast went with its offer taken");
    };

    const start = async () => {
      program = await startProgram(BINARY);
      page = pageOf(program.driver);
    };
    // Ends the program as the desktop does at logout, then starts it again on the same data.
    const restart = async () => {
      const [pid] = programPids(BINARY);
      assert.ok(pid, "the program runs");
      process.kill(pid, "SIGTERM");
      await page.waitFor(async () => programPids(BINARY).length === 0, "the program ended");
      const { stop } = program;
      program = undefined;
      await stop().catch(() => {});
      await start();
      await page.shown("nav button[aria-current=page]");
    };
    const closeComposer = async () => {
      await (await page.$(`dialog[open] header button[aria-label='${T.closeSaves}']`)).click();
      await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "the composer closed");
    };
    // The toast whose text is given, once it offers the button.
    const toastWith = (text, button) =>
      page.waitFor(
        async () => (await toasts())?.find((t) => t.text === text && t.buttons.some((b) => b.name === button)) ?? null,
        `the toast "${text}" with "${button}"`,
      );
    const clickOn = (text, button) =>
      page.waitFor(async () => {
        try {
          await (await toastWith(text, button)).buttons.find((b) => b.name === button).element.click();
          return true;
        } catch {
          // the toast re-rendered under the click: look again
          return false;
        }
      }, `"${button}" on the toast "${text}"`);
    const noticeShown = async () => {
      const note = await page.shown("dialog[open] [role=note]");
      assert.equal((await page.textOf(note)).replace(/\s+/g, " ").trim(), `${T.maybeSent} ${T.maybeSentHint}`);
    };
    // The files in the data folder's outbox that name the draft.
    const outboxRecordsOf = (draftId) => {
      const outbox = path.join(data, SERVICE, "outbox");
      if (!existsSync(outbox)) return [];
      return readdirSync(outbox).filter((name) => {
        try {
          return readFileSync(path.join(outbox, name), "latin1").includes(draftId);
        } catch {
          // replaced while it was read: the next look finds its successor
          return true;
        }
      });
    };

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      testbed = startTestbed();
      relay = await startRelay(testbed.env);
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-unconfirmed-"));
      process.env.XDG_DATA_HOME = data;
      process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
      process.env.LANGUAGE = language;
      await start();
      // The account sends through the relay.
      await submitSignIn(page, { ...testbed.env, TESTBED_SMTPS_PORT: String(relay.port) });
      await page.shown("nav button[aria-current=page]");
      // Long enough for the page to know the send before it ends, short enough for ten runs.
      await call("e2e_undo_window", { ms: 1000 });
    });

    after(async () => {
      try {
        if (program) await program.stop().catch(() => {});
      } finally {
        if (relay) relay.stop();
        if (testbed) testbed.stop();
        if (data) rmSync(data, { recursive: true, force: true });
      }
    });

    it(`says the message may have been sent, opens the draft under that notice, and never sends it again unasked, ${RUNS} times`, STEP, async () => {
      const sent = new Map();
      for (let run = 0; run < RUNS; run++) {
        const theme = run === 0 ? "light" : run === 1 ? "dark" : undefined;
        if (theme) await setTheme(theme);
        const subject = `Unheard ${language} ${run}`;
        await (await page.$("aside button.btn-primary")).click();
        await page.shown(COMPOSER);
        await page.$("dialog[open] #c-to").sendKeys(testbed.env.TESTBED_USER2, Key.ENTER);
        await page.$(COMPOSER).sendKeys(subject);

        await sendUnheard();
        await delivered(subject, 1);
        sent.set(subject, 1);
        if (theme) await screenshot(`maybe-sent-toast-${theme}`);

        await openUnderNotice(subject);
        if (theme) await screenshot(`maybe-sent-composer-${theme}`);
        // Opening the draft sent nothing.
        assert.equal(passesOf(subject).length, 1);
        assert.equal(serverCopies(subject), 1);

        if (run === RUNS - 1) {
          // Sent again from under the notice, by choice: a second copy, and the same toast.
          await sendUnheard();
          await delivered(subject, 2);
          sent.set(subject, 2);
          await openUnderNotice(subject);
        }
        await (await page.$(`dialog[open] header button[aria-label='${T.closeSaves}']`)).click();
        await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "the composer closed");
      }
      // Nothing went out again later, nor anything else.
      assert.deepEqual(
        relay.passes.map((p) => p.subject).sort(),
        [...sent].flatMap(([subject, count]) => Array(count).fill(subject)).sort(),
      );
      for (const [subject, count] of sent) assert.equal(serverCopies(subject), count, `copies of "${subject}" at the end`);
    });

    it("keeps the notice with the draft: offered again when closed unedited, and after an edit, a close with × and a restart, opened from Drafts", STEP, async () => {
      // German in the light theme, English in the dark one.
      const theme = language === "de" ? "light" : "dark";
      await setTheme(theme);
      // The drafts of the runs above are done with: what is offered below is this test's draft alone.
      for (const d of [...(await call("drafts_maybe_sent")), ...(await call("drafts_pending"))]) {
        await call("drafts_discard", { draft: d });
      }
      await program.driver.navigate().refresh();
      await page.shown("nav button[aria-current=page]");
      const subject = `Kept under the notice ${language}`;
      await (await page.$("aside button.btn-primary")).click();
      await page.shown(COMPOSER);
      await page.$("dialog[open] #c-to").sendKeys(testbed.env.TESTBED_USER2, Key.ENTER);
      await page.$(COMPOSER).sendKeys(subject);
      await sendUnheard();
      await delivered(subject, 1);
      const [draft] = (await call("drafts_maybe_sent")).filter((d) => d.subject === subject);
      assert.ok(draft, "the draft is kept as one whose message may have been sent");
      assert.notDeepEqual(outboxRecordsOf(draft.id), [], "the send's record in the outbox");

      // Closed unedited, as to look in Sent: offered again at once, and opened under the notice.
      await openUnderNotice(subject);
      await closeComposer();
      await toastWith(T.maybeSent, T.restore);
      await screenshot(`maybe-sent-offered-again-${theme}`);
      await clickOn(T.maybeSent, T.restore);
      assert.equal(await (await page.shown(COMPOSER)).getAttribute("value"), subject);
      await noticeShown();

      // Edited and closed with ×: the server's Drafts holds it.
      await page.$("dialog[open] .composer-body").sendKeys("Amended after a look in Sent.");
      await closeComposer();
      await page.waitFor(() => testbed.flagsOf("Drafts", subject).length === 1, "the draft in the server's Drafts");

      // The next start offers it as a message that may have been sent.
      await restart();
      await toastWith(T.maybeSent, T.restore);
      assert.deepEqual((await call("drafts_maybe_sent")).map((d) => d.subject), [subject]);
      await screenshot(`maybe-sent-start-offer-${theme}`);

      // Opened from Drafts: the edit is there, under the notice, drawn as a warning.
      await page.waitFor(async () => {
        for (const b of await page.$$("nav button")) {
          const [label] = await b.findElements(By.css("span"));
          if (label && (await page.textOf(label)).trim() === T.drafts) {
            await b.click();
            return true;
          }
        }
        return false;
      }, "the Drafts folder chosen");
      await page.waitFor(async () => {
        try {
          for (const row of await page.$$("[role=listbox] [role=option]")) {
            if (!(await page.textOf(row)).includes(subject)) continue;
            await row.click();
            return true;
          }
        } catch {
          // the row re-rendered under the click: look again
        }
        return false;
      }, "the draft's row in Drafts clicked");
      assert.equal(await (await page.shown(COMPOSER)).getAttribute("value"), subject);
      assert.match(await page.textOf(await page.$("dialog[open] .composer-body")), /Amended after a look in Sent\./);
      await noticeShown();
      const drawn = await inPage(
        program.driver,
        `const note = document.querySelector("dialog[open] [role=note]");
         const colourOf = (token) => {
           const probe = document.createElement("span");
           probe.style.color = "var(" + token + ")";
           note.append(probe);
           const value = getComputedStyle(probe).color;
           probe.remove();
           return value;
         };
         const tint = document.createElement("span");
         tint.className = "bg-bad-tint";
         note.append(tint);
         const badTint = getComputedStyle(tint).backgroundColor;
         tint.remove();
         return {
           icon: getComputedStyle(note.querySelector("svg")).color,
           ground: getComputedStyle(note).backgroundColor,
           warn: colourOf("--color-warn"),
           bad: colourOf("--color-bad"),
           badTint,
         };`,
      );
      assert.equal(drawn.icon, drawn.warn, JSON.stringify(drawn));
      assert.notEqual(drawn.warn, drawn.bad, JSON.stringify(drawn));
      assert.notEqual(drawn.ground, drawn.badTint, JSON.stringify(drawn));
      assert.doesNotMatch(drawn.ground, /^(transparent|rgba\(0, 0, 0, 0\))$/, JSON.stringify(drawn));
      await screenshot(`maybe-sent-from-drafts-${theme}`);

      // Discarded: no record of its send is left, nor a copy in Drafts, and nothing went out again.
      await (await page.$(`dialog[open] footer button[aria-label='${T.discard}']`)).click();
      await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "the composer closed");
      await page.waitFor(() => outboxRecordsOf(draft.id).length === 0, "no record of the send in the outbox");
      await page.waitFor(() => testbed.flagsOf("Drafts", subject).length === 0, "no copy in the server's Drafts");
      const after = await page.waitFor(toasts, "the toasts read");
      assert.ok(!after.some((t) => t.text === T.maybeSent), "nothing offered after the discard");
      assert.equal(passesOf(subject).length, 1);
      assert.equal(serverCopies(subject), 1);
    });
  });
}
