// The composer end to end in the program's own engine: the sanitiser's tables
// run by WebKit's parser, formatting and pasting that survive the sanitiser,
// a file dropped on the window that becomes an attachment and is sent, and
// replies that reach the other side with their recipients, subject and quote.
//
// The page bundle exports nothing, and a test entry in the program would be
// one more thing to keep out of the release. So the test bundles
// composer.page.ts (the sanitiser and its tables from the page's own sources,
// with the same tool) and hands it to the program's page as a script: the
// cases run in WebKit, inside the page whose composer they check.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Key } from "selenium-webdriver";
import { build } from "vite";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const HERE = path.dirname(fileURLToPath(import.meta.url));
// Server-side steps take longer than a page wait: a send waits out its undo delay.
const DELIVERY = 90000;

// Each button by its English and German label: the page follows the system language.
const labelled = (...labels) => labels.map((l) => `button[aria-label='${l}']`).join(", ");
const COMPOSER = "dialog[open]";
const EDITOR = `${COMPOSER} [role=textbox][contenteditable]`;
const FORMAT = `${COMPOSER} [role=toolbar]`;
const BOLD = labelled("Bold", "Fett");
const LIST = labelled("List", "Liste");
const LINK = labelled("Link");
const SEND = `${COMPOSER} footer button.btn-primary`;

const SERVER_SIDE = String.raw`
import base64, email, imaplib, json, smtplib, ssl, sys
from email import policy
from email.message import EmailMessage
from email.utils import getaddresses, make_msgid
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
if request["op"] == "send":
    message = EmailMessage()
    message["From"] = request["from"]
    message["To"] = request["to"]
    message["Cc"] = request["cc"]
    if "replyTo" in request:
        message["Reply-To"] = request["replyTo"]
    message["Subject"] = request["subject"]
    message["Message-ID"] = make_msgid(domain=env["TESTBED_DOMAIN"])
    message.set_content(request["text"])
    with smtplib.SMTP_SSL(env["TESTBED_HOST"], int(env["TESTBED_SMTPS_PORT"]), context=context) as smtp:
        smtp.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
        smtp.send_message(message)
    print(json.dumps(message["Message-ID"]))
else:
    user, password = env["TESTBED_USER" + request["user"]], env["TESTBED_PASSWORD" + request["user"]]
    imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
    # PLAIN carries the password as UTF-8; LOGIN would refuse a non-ASCII one
    imap.authenticate("PLAIN", lambda _: b"\0" + user.encode() + b"\0" + password.encode())
    imap.select("INBOX", readonly=True)
    _, data = imap.uid("SEARCH", "CHARSET", "UTF-8", "SUBJECT", ("\"%s\"" % request["subject"]).encode())
    found = None
    uids = data[0].split()
    if uids:
        _, fetched = imap.uid("FETCH", uids[-1], "(BODY.PEEK[])")
        message = email.message_from_bytes(fetched[0][1], policy=policy.default)
        addresses = lambda name: [a for _, a in getaddresses(message.get_all(name, []))]
        # the bodies travel with CRLF line ends; the checks read lines
        body = lambda kind: message.get_body(preferencelist=(kind,))
        content = lambda kind: body(kind).get_content().replace("\r\n", "\n") if body(kind) else ""
        found = {
            "to": addresses("To"),
            "cc": addresses("Cc"),
            "subject": str(message["Subject"]),
            "inReplyTo": str(message["In-Reply-To"] or ""),
            "references": str(message["References"] or ""),
            "text": content("plain"),
            "html": content("html"),
            "attachments": [
                {"filename": part.get_filename(), "base64": base64.b64encode(part.get_payload(decode=True)).decode()}
                for part in message.iter_attachments()
            ],
        }
    imap.logout()
    print(json.dumps(found))
`;

/** The page helper (composer.page.ts) as one script, bundled like the page itself. */
async function pageHelperScript() {
  const result = await build({
    configFile: false,
    root: path.join(HERE, ".."),
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(HERE, "composer.page.ts"), formats: ["iife"], name: "composerPage" },
    },
  });
  return (Array.isArray(result) ? result[0] : result).output[0].code;
}

describe("the composer end to end on the testbed", () => {
  let driver;
  let stop;
  let testbed;
  let page;
  let helper;
  let files;

  // Runs a body in the page with the helper's exports in `composerPage`.
  const withHelper = (body, ...args) => inPage(driver, `${helper}\n${body}`, ...args);
  const delivered = (user, subject) =>
    page.waitFor(
      () => testbed.python(SERVER_SIDE, { op: "fetch", user, subject }),
      `"${subject}" delivered to user ${user}`,
      DELIVERY,
    );
  const click = async (css) => (await page.$(css)).click();
  const editorMeaning = () =>
    withHelper(`
      const editor = document.querySelector(${JSON.stringify(EDITOR)});
      const sent = composerPage.sanitizeHtml(editor.innerHTML);
      return { typed: composerPage.meaningOf(editor), sent: composerPage.meaningOfHtml(sent), html: editor.innerHTML };
    `);

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    helper = await pageHelperScript();
    testbed = startTestbed();
    const data = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.XDG_DATA_HOME = data;
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    files = mkdtempSync(path.join(tmpdir(), "tw-e2e-drop-"));
    ({ driver, stop } = await startProgram(BINARY));
    page = pageOf(driver);
    await signIn(page, testbed.env);
  });

  after(async () => {
    if (stop) await stop();
    if (testbed) testbed.stop();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("keeps the sanitiser's tables in the program's engine", async () => {
    const faults = await withHelper("return composerPage.sanitiserFaults();");
    assert.deepEqual(faults, []);
  });

  it("gives bold, italic, list, links and pasted text that the sanitiser keeps as they are", async () => {
    await click("aside button.btn-primary");
    await page.shown(`${COMPOSER} #c-subject`);
    await page.$(`${COMPOSER} #c-to`).sendKeys(testbed.env.TESTBED_USER1, Key.ENTER);
    await page.$(`${COMPOSER} #c-subject`).sendKeys("Formatted in the window");
    const editor = await page.$(EDITOR);
    await editor.sendKeys("Plain start ");
    await click(`${FORMAT} ${BOLD}`);
    await editor.sendKeys("strong words");
    await click(`${FORMAT} ${BOLD}`);
    // A modifier stays down until the end of its sendKeys: each shortcut is a call of its own.
    await editor.sendKeys(" then ");
    await editor.sendKeys(Key.CONTROL, "i");
    await editor.sendKeys("slanted");
    await editor.sendKeys(Key.CONTROL, "i");
    await editor.sendKeys(Key.ENTER);
    await click(`${FORMAT} ${LIST}`);
    await editor.sendKeys("first item", Key.ENTER, "second item", Key.ENTER, Key.ENTER);
    // A link on selected words, then one typed at the caret.
    await editor.sendKeys("read the guide");
    await editor.sendKeys(Key.SHIFT, Key.CONTROL, Key.ARROW_LEFT);
    await click(`${FORMAT} ${LINK}`);
    const address = await page.shown(`${FORMAT} form input`);
    await page.typeInto(address, "https://example.org/guide?a=1&b=2");
    await address.sendKeys(Key.ENTER);
    await page.waitFor(async () => (await page.$$(`${FORMAT} form`)).length === 0, "link form closed");
    await editor.sendKeys(Key.END, " or write to ");
    await click(`${FORMAT} ${LINK}`);
    const second = await page.shown(`${FORMAT} form input`);
    await page.typeInto(second, "mailto:carol@tarnwick.test");
    await second.sendKeys(Key.ENTER);
    await page.waitFor(async () => (await page.$$(`${FORMAT} form`)).length === 0, "link form closed");
    await editor.sendKeys(Key.ENTER);
    // Pasted markup arrives as its plain text, whatever HTML the clipboard offers.
    const pasted = await inPage(
      driver,
      `const editor = document.querySelector(arguments[0]);
       const data = new DataTransfer();
       data.setData("text/html", '<b>loud</b><img src="x" onerror="alert(1)">');
       data.setData("text/plain", "Pasted <b>as</b> text & more");
       return editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`,
      EDITOR,
    );
    assert.equal(pasted, false, "the composer takes the paste over");

    const { typed, sent, html } = await editorMeaning();
    const run = (text) => typed.runs.find((r) => r.text === text);
    const plain = { bold: false, italic: false, item: "", href: null };
    assert.deepEqual(run("strong words"), { text: "strong words", ...plain, bold: true }, html);
    assert.deepEqual(run("slanted"), { text: "slanted", ...plain, italic: true }, html);
    assert.deepEqual(run("first item"), { text: "first item", ...plain, item: "UL 1" }, html);
    assert.deepEqual(run("second item"), { text: "second item", ...plain, item: "UL 2" }, html);
    assert.deepEqual(run("guide"), { text: "guide", ...plain, href: "https://example.org/guide?a=1&b=2" }, html);
    assert.deepEqual(run("mailto:carol@tarnwick.test"), { text: "mailto:carol@tarnwick.test", ...plain, href: "mailto:carol@tarnwick.test" }, html);
    assert.deepEqual(run("Pasted <b>as</b> text & more"), { text: "Pasted <b>as</b> text & more", ...plain }, html);
    assert.deepEqual(typed.foreign, [], html);
    assert.deepEqual(sent, typed, `the sanitiser changed the meaning of ${html}`);
  });

  it("makes files dropped on the window attachments of the open message", async () => {
    const names = ["Plan Ü 1.txt", "figures,final.csv"];
    names.forEach((name, i) => writeFileSync(path.join(files, name), `dropped file ${i + 1}\n`));
    const uriList = names.map((name) => pathToFileURL(path.join(files, name)).href).join("\r\n") + "\r\n";
    const reply = await inPage(driver, `return window.__TARNWICK__.invoke("e2e_drop", { uriList: arguments[0] });`, uriList);
    assert.ok(!reply || !reply.thrown, JSON.stringify(reply));
    await page.waitFor(async () => {
      const chips = await Promise.all((await page.$$(`${COMPOSER} ul li`)).map(page.textOf));
      return names.every((name) => chips.some((c) => c.includes(name)));
    }, "both dropped files as attachments");
  });

  it("sends the formatted message with the dropped files as composed", async () => {
    const { sent } = await editorMeaning();
    await click(SEND);
    const message = await delivered("1", "Formatted in the window");
    const arrived = await withHelper(
      `const doc = new DOMParser().parseFromString(arguments[0], "text/html");
       return composerPage.meaningOfHtml(doc.body.innerHTML);`,
      message.html,
    );
    assert.deepEqual(arrived, sent, message.html);
    assert.deepEqual(
      message.attachments.map((a) => [a.filename, Buffer.from(a.base64, "base64").toString()]),
      [
        ["Plan Ü 1.txt", readFileSync(path.join(files, "Plan Ü 1.txt"), "utf8")],
        ["figures,final.csv", readFileSync(path.join(files, "figures,final.csv"), "utf8")],
      ],
    );
  });

  // Every reply answers a message bob's address gets the answer of, so the
  // delivered reply is read from bob's INBOX.
  const replies = [
    {
      name: "everyone, without the own address",
      button: "(A)",
      subject: "Figures for the third quarter",
      headers: (alice, bob) => ({
        from: `Bob Example <${bob}>`,
        to: `Alice <${alice}>, Dave <dave@tarnwick.test>`,
        cc: `Carol <carol@tarnwick.test>, Alice <${alice}>`,
      }),
      to: (bob) => [bob, "dave@tarnwick.test"],
      cc: ["carol@tarnwick.test"],
    },
    {
      name: "the sender at the first Reply-To address, without copies",
      button: "(R)",
      subject: "Room booking for Friday",
      headers: (alice, bob) => ({
        from: "Dave <dave@tarnwick.test>",
        replyTo: `Bob Example <${bob}>, Carol <carol@tarnwick.test>`,
        to: `Alice <${alice}>`,
        cc: "Carol <carol@tarnwick.test>",
      }),
      to: (bob) => [bob],
      cc: [],
    },
  ];

  for (const { name, button, subject, headers, to, cc } of replies) {
    it(`replies to ${name}: recipients, subject and quote arrive`, async () => {
      const { TESTBED_USER1: alice, TESTBED_USER2: bob } = testbed.env;
      const messageId = testbed.python(SERVER_SIDE, {
        op: "send",
        ...headers(alice, bob),
        subject,
        text: "The plan is set.\nSecond line: 3 < 4 & \"quoted\".\n",
      });
      await page.waitForOption(subject);
      const reader = await page.openConversation(subject);
      // The reader's own reply button (by its shortcut), once the message is loaded.
      await page.waitFor(async () => {
        if ((await page.$$(COMPOSER)).length > 0) return true;
        try {
          await (await reader.findElement({ css: `[role=toolbar] button[title$='${button}']` })).click();
        } catch {
          // the toolbar re-rendered under the click: try again
        }
        return false;
      }, "the reply composer");
      await page.waitFor(
        async () => (await page.$(`${COMPOSER} #c-subject`).getAttribute("value")) === `Re: ${subject}`,
        "the reply's subject",
      );
      // The reply opens with the caret above the quote.
      await driver.switchTo().activeElement().sendKeys("Thanks, looks right.");
      await click(SEND);

      const reply = await delivered("2", `Re: ${subject}`);
      assert.deepEqual(reply.to.sort(), to(bob).sort());
      assert.deepEqual(reply.cc, cc);
      assert.equal(reply.subject, `Re: ${subject}`);
      assert.equal(reply.inReplyTo, messageId);
      assert.ok(reply.references.includes(messageId), reply.references);
      const shown = await inPage(
        driver,
        `const doc = new DOMParser().parseFromString(arguments[0], "text/html");
         const block = doc.querySelector(".tarn-quote");
         if (!block) return null;
         const before = doc.createRange();
         before.setStart(doc.body, 0);
         before.setEndBefore(block);
         return { before: before.toString(), quote: block.querySelector("blockquote")?.textContent ?? "" };`,
        reply.html,
      );
      assert.ok(shown, `a quote block in ${reply.html}`);
      assert.match(shown.before, /^\s*Thanks, looks right\.\s*$/, reply.html);
      assert.match(shown.quote, /^\s*The plan is set\.\s*Second line: 3 < 4 & "quoted"\.\s*$/, reply.html);
      assert.match(reply.text, /^Thanks, looks right\.$/m, reply.text);
      assert.match(reply.text, /^> The plan is set\.\n> Second line: 3 < 4 & "quoted"\.$/m, reply.text);
    });
  }
});
