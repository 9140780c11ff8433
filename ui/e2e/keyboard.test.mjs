// The keyboard end to end, with real key and pointer events in the program's
// own engine, in German and in English: a whole message typed with Tab
// between its fields lands every key in its field, the Cc and Bcc rows are
// reached from the keyboard, and the main view's keys work after a click in a
// message body, whose text can still be selected and copied. Screenshots of
// each step go to the build tree.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Key, Origin } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const STEP = { timeout: 3 * 60_000 };

const TEXTS = {
  de: { compose: "Verfassen", copies: "Cc / Bcc", search: "Suchen", closeSaves: "Schließen (als Entwurf speichern)" },
  en: { compose: "Compose", copies: "Cc / Bcc", search: "Search", closeSaves: "Close (save as draft)" },
};

const FIRST = "Keyboard walk, the first";
const SECOND = "Keyboard walk, the second";
const WORD = "meridian";

// Appends two HTML messages to the INBOX of the first account, dated now.
const APPEND = String.raw`
import imaplib, json, ssl, sys, time
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
for subject in request["subjects"]:
    message = EmailMessage()
    message["From"] = env["TESTBED_USER2"]
    message["To"] = env["TESTBED_USER1"]
    message["Subject"] = subject
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid()
    message.set_content("The words are in the HTML part.")
    message.add_alternative(request["html"], subtype="html")
    imap.append("INBOX", None, imaplib.Time2Internaldate(time.time()), message.as_bytes())
imap.logout()
print("[]")
`;

for (const language of ["de", "en"]) {
  const T = TEXTS[language];

  describe(`the keyboard (${language})`, () => {
    let testbed;
    let data;
    let program;
    let page;

    const screenshot = (name) => saveScreenshot(program.driver, `${name}-${language}`);
    const actions = () => program.driver.actions();
    const type = (...keys) => actions().sendKeys(...keys).perform();
    const withKey = (modifier, ...keys) => actions().keyDown(modifier).sendKeys(...keys).keyUp(modifier).perform();
    // What has the focus, told by its id, its label or its tag.
    const focused = () =>
      inPage(
        program.driver,
        `const el = document.activeElement;
         return el ? el.id || el.getAttribute("aria-label") || el.textContent.trim() || el.tagName : null;`,
      );
    const composer = () =>
      inPage(
        program.driver,
        `const dialog = document.querySelector("dialog[open]");
         if (!dialog) return null;
         const chips = (id) => Array.from(document.getElementById(id)?.parentElement.querySelectorAll("span[title]") ?? []).map((c) => c.title);
         return {
           to: chips("c-to"),
           cc: chips("c-cc"),
           subject: document.getElementById("c-subject").value,
           body: dialog.querySelector("[role=textbox][contenteditable]").innerText.trim(),
         };`,
      );
    // Where the word of a message's frame lies in the window, and what the frame has selected.
    const frameWord = (subject) =>
      inPage(
        program.driver,
        `const frame = document.querySelector("section[aria-label^='" + args[0] + "'] iframe");
         const word = frame && frame.contentDocument && frame.contentDocument.getElementById("pick");
         if (!word) return null;
         const outer = frame.getBoundingClientRect();
         const inner = word.getBoundingClientRect();
         return {
           left: Math.round(outer.left + inner.left), right: Math.round(outer.left + inner.right),
           middle: Math.round(outer.top + (inner.top + inner.bottom) / 2),
           selected: frame.contentWindow.getSelection().toString(),
         };`,
        subject,
      );
    const openPosition = async () => {
      const [row] = await page.$$("[role=listbox] [role=option][aria-selected=true]");
      return row ? Number(await row.getAttribute("aria-posinset")) : null;
    };

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      testbed = startTestbed();
      testbed.python(APPEND, {
        subjects: [FIRST, SECOND],
        html: `<p style="font-size:18px">Walk the list with the keys: <span id="pick">${WORD}</span> is the word to copy.</p>`,
      });
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-keyboard-"));
      process.env.XDG_DATA_HOME = data;
      process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
      process.env.LANGUAGE = language;
      program = await startProgram(BINARY);
      page = pageOf(program.driver);
      await signIn(page, testbed.env);
    });

    after(async () => {
      try {
        if (program) await program.stop();
      } finally {
        if (testbed) testbed.stop();
        if (data) rmSync(data, { recursive: true, force: true });
      }
    });

    it("keeps the main view's keys after a click in a message body, whose text is still selected and copied", STEP, async () => {
      await page.waitForOption(FIRST);
      await page.openConversation(FIRST);
      const word = await page.waitFor(() => frameWord(FIRST), "the message's frame drawn");
      const start = await openPosition();
      assert.ok(start !== null, "the open conversation is marked in the list");

      // select the word by dragging over it
      await actions()
        .move({ origin: Origin.VIEWPORT, x: word.left + 1, y: word.middle })
        .press()
        .move({ origin: Origin.VIEWPORT, x: Math.round((word.left + word.right) / 2), y: word.middle })
        .move({ origin: Origin.VIEWPORT, x: word.right - 1, y: word.middle })
        .release()
        .perform();
      const selected = (await frameWord(FIRST)).selected;
      assert.match(selected, /eridia/);
      await screenshot("keyboard-body-selected");

      // copied, then pasted into the search field that "/" focuses
      await withKey(Key.CONTROL, "c");
      await type("/");
      await page.waitFor(async () => (await focused()) === T.search, "the focus in the search field");
      assert.equal((await frameWord(FIRST)).selected, selected, "the selection stays in the frame");
      await withKey(Key.CONTROL, "v");
      assert.equal(await (await page.$(`input[aria-label='${T.search}']`)).getAttribute("value"), selected);
      await type(Key.ESCAPE);

      // a plain click in the body, then the keys of the list
      await actions().move({ origin: Origin.VIEWPORT, x: word.right + 20, y: word.middle }).click().perform();
      // The click focuses the frame, and the page takes the focus back once the
      // click is handled; a key pressed before that would land in the frame.
      await page.waitFor(
        async () => (await inPage(program.driver, "return document.activeElement?.tagName ?? null;")) !== "IFRAME",
        "the focus back in the page after the click in the frame",
      );
      await type("j");
      await page.waitFor(async () => (await openPosition()) === start + 1, "j opened the next conversation");
      await screenshot("keyboard-body-next");
      await type("k");
      await page.waitFor(async () => (await openPosition()) === start, "k opened the previous conversation");
    });

    // To, Tab, Subject, Tab, body; then back to To and on to the Cc / Bcc button.
    const typeMessage = async () => {
      // The second user wrote the messages in the list, so the book suggests
      // that address a moment after it is typed. Tab then picks the suggestion
      // and keeps the focus in To; typed ahead of it, Tab would move on. So
      // the suggestion is waited for, picked, and Tab leaves the empty field.
      await type(testbed.env.TESTBED_USER2);
      await page.waitFor(
        async () =>
          await inPage(
            program.driver,
            `const list = document.getElementById("c-to-suggestions");
             return !!list && list.textContent.includes(args[0]);`,
            testbed.env.TESTBED_USER2,
          ),
        "the suggestion of the typed address",
      );
      await type(Key.TAB);
      assert.equal(await focused(), "c-to");
      await type(Key.TAB, "Plans for the week ahead", Key.TAB, "Hello team, see you at nine. Bring the figures.");
      assert.deepEqual(await composer(), {
        to: [testbed.env.TESTBED_USER2],
        cc: [],
        subject: "Plans for the week ahead",
        body: "Hello team, see you at nine. Bring the figures.",
      });
      await screenshot("keyboard-composer-typed");

      // back to To, past the chip's remove button to the Cc / Bcc button, and into Cc
      for (let i = 0; i < 2; i++) await withKey(Key.SHIFT, Key.TAB);
      assert.equal(await focused(), "c-to");
      await withKey(Key.SHIFT, Key.TAB);
      await withKey(Key.SHIFT, Key.TAB);
      assert.equal(await focused(), T.copies);
      await screenshot("keyboard-composer-copies-button");
      await type(" ");
      await page.waitFor(async () => (await focused()) === "c-cc", "the focus in Cc");
      await type(testbed.env.TESTBED_USER1, Key.TAB);
      assert.equal(await focused(), "c-bcc");
      await type(Key.TAB);
      assert.equal(await focused(), "c-subject");
      // Tab selects what the field holds: End keeps it
      await type(Key.END, " and the next");
      const typed = await composer();
      assert.deepEqual(typed.cc, [testbed.env.TESTBED_USER1]);
      assert.equal(typed.subject, "Plans for the week ahead and the next");
      await screenshot("keyboard-composer-copies");
    };

    it("types a whole message with Tab between To, Subject and the body, and reaches Cc from To", STEP, async () => {
      await (await page.$(`aside button[title^='${T.compose}']`)).click();
      await page.waitFor(async () => (await focused()) === "c-to", "the focus in To");
      try {
        await typeMessage();
      } finally {
        // the draft is kept on this computer, and the composer no longer covers the window
        await (await page.$(`dialog[open] header button[aria-label='${T.closeSaves}']`)).click();
        await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "the composer closed");
      }
    });
  });
}
