// Acting on messages end to end against the loopback testbed: delete and
// move with and without undo, send with and without undo (with an
// attachment), the older page of a long INBOX, and the keys j, k and e. The
// server's side is read back with imaplib after the program's undo window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { By, Key } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;

// Subjects of the messages the testbed delivers before the program starts:
// the newest of the INBOX, each a conversation of its own.
const DELETED = "Actions: delete for good";
const MOVED = "Actions: move and undo";
const KEYS = ["Actions: keys one", "Actions: keys two", "Actions: keys three"];
const SEND_UNDONE = "Actions: send taken back";
const SEND_ATTACHED = "Actions: send with attachment";
const ATTACHMENT_NAME = "Budget Übersicht 2025.bin";

// The page's texts in either language the program may start in.
const TEXT = {
  undo: /^(Undo|Rückgängig)$/,
  undone: /^(Undone|Rückgängig gemacht)$/,
  deleted: /^(Deleted|Gelöscht)$/,
  moved: /^(Moved to “Archive”|Nach „Archiv“ verschoben)$/,
  archived: /^(Archived|Archiviert)$/,
  sendingUndo: /^(Sending in 5 seconds|Wird in 5 Sekunden gesendet)$/,
  sent: /^(Message sent|Nachricht gesendet)$/,
  delete: /^(Delete|Löschen)$/,
  loadMore: /^(Load older|Ältere laden)$/,
};

// The server's side of the flows: messages delivered with a given age (their
// Date header, which orders the list), every message of a folder (uid,
// subject) and the attachments of the messages with a given subject.
const SERVER = String.raw`
import base64, email, imaplib, json, smtplib, ssl, sys, time
from email import policy
from email.message import EmailMessage
from email.utils import formatdate
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
if request["op"] == "deliver":
    now = time.time()
    with smtplib.SMTP_SSL(env["TESTBED_HOST"], int(env["TESTBED_SMTPS_PORT"]), context=context) as smtp:
        smtp.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
        for subject, age in request["messages"]:
            message = EmailMessage()
            message["From"] = env["TESTBED_USER2"]
            message["To"] = env["TESTBED_USER1"]
            message["Subject"] = subject
            message["Date"] = formatdate(now - age)
            message.set_content("Delivered by the testbed for the action flows.")
            smtp.send_message(message)
    print("[]")
    sys.exit(0)
imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
imap.select('"%s"' % request["folder"], readonly=True)
if request["op"] == "subjects":
    _, data = imap.uid("SEARCH", "ALL")
    found = []
    for uid in data[0].split():
        _, fetched = imap.uid("FETCH", uid, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        parsed = email.message_from_bytes(fetched[0][1], policy=policy.default)
        found.append([int(uid), str(parsed["Subject"] or "")])
else:
    _, data = imap.uid("SEARCH", "CHARSET", "UTF-8", "SUBJECT", ("\"%s\"" % request["subject"]).encode())
    found = []
    for uid in data[0].split():
        _, fetched = imap.uid("FETCH", uid, "(BODY.PEEK[])")
        parsed = email.message_from_bytes(fetched[0][1], policy=policy.default)
        found.append([{"filename": part.get_filename(), "data": base64.b64encode(part.get_content()).decode()}
                      for part in parsed.iter_attachments()])
imap.logout()
print(json.dumps(found))
`;

describe("message actions end to end on the testbed", () => {
  let driver;
  let stop;
  let testbed;
  let page;
  let attachmentBytes;
  let attachmentPath;

  const onServer = (folder, subject) => testbed.flagsOf(folder, subject).length;
  // Waits until the server holds the subject once in `present` and not in `absent`.
  const movedOnServer = (subject, present, absent) =>
    page.waitFor(
      () => onServer(present, subject) === 1 && onServer(absent, subject) === 0,
      `"${subject}" in ${present} and not in ${absent} on the server`,
      60000,
    );

  // Every toast text the page has shown since sign-in: a short-lived toast
  // is not missed by a poll that comes late on a loaded machine.
  const recordToasts = () =>
    inPage(
      driver,
      `window.__toastsSeen = [];
       const note = () => {
         for (const span of document.querySelectorAll("[role=status] > span")) {
           const text = span.textContent.trim();
           if (!window.__toastsSeen.includes(text)) window.__toastsSeen.push(text);
         }
       };
       new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    );
  const toastShown = (pattern) =>
    page.waitFor(
      async () => ((await inPage(driver, "return window.__toastsSeen;")) ?? []).some((text) => pattern.test(text)),
      `a toast ${pattern}`,
    );
  // Clicks the undo button of the toast whose text matches.
  const undoToast = (pattern) =>
    page.waitFor(async () => {
      try {
        for (const toast of await page.$$("[role=status]")) {
          const text = (await toast.findElement(By.css(":scope > span")).getAttribute("textContent")).trim();
          if (!pattern.test(text)) continue;
          const button = await toast.findElement(By.css("button"));
          if (!TEXT.undo.test((await button.getAttribute("textContent")).trim())) continue;
          await button.click();
          return true;
        }
      } catch {
        // the toast re-rendered while it was read: look again
      }
      return false;
    }, `undo on the toast ${pattern}`);

  const readerTitle = async () => {
    try {
      for (const section of await page.$$("section[aria-label]")) {
        const label = await section.getAttribute("aria-label");
        if (label.startsWith("Actions: ")) return label;
      }
    } catch {
      // the reader re-rendered: no title this time
    }
    return null;
  };
  const readerButton = async (reader, label) => {
    for (const b of await reader.findElements(By.css("[role=toolbar] button"))) {
      if (label.test((await b.getAttribute("aria-label")) ?? "")) return b;
    }
    throw new Error(`no button ${label} in the reader`);
  };
  const composerOpen = () => page.shown("dialog[open] #c-subject");
  const noDialog = () => page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "no dialog open");
  const compose = async (subject) => {
    await (await page.$("aside button.btn-primary")).click();
    await composerOpen();
    await (await page.$("dialog[open] #c-to")).sendKeys(testbed.env.TESTBED_USER1, Key.ENTER);
    await (await page.$("dialog[open] #c-subject")).sendKeys(subject);
    await (await page.$("dialog[open] [role=textbox][contenteditable]")).sendKeys(`Body of “${subject}”.`);
  };
  const send = async () => (await page.$("dialog[open] footer button.btn-primary")).click();
  const attachedNames = async () => Promise.all((await page.$$("dialog[open] li span")).map(page.textOf));
  // What a drop of the file on the window hands to the composer.
  const dropAttachment = async () => {
    const uriList = `${pathToFileURL(attachmentPath).href}\r\n`;
    const dropped = await inPage(driver, `return window.__TARNWICK__.invoke("e2e_drop", { uriList: arguments[0] });`, uriList);
    assert.ok(!dropped || !dropped.thrown, JSON.stringify(dropped));
    await page.waitFor(async () => (await attachedNames()).includes(ATTACHMENT_NAME), "the attachment in the composer");
  };
  // Keys go to whatever has the focus, as a person types them; the window's
  // handler takes them from there.
  const press = (key) => driver.actions().sendKeys(key).perform();

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    testbed = startTestbed();
    // Newest first in the list: the three key messages on top, in order.
    const messages = [...KEYS, DELETED, MOVED].map((subject, i) => [subject, 60 * i]);
    testbed.python(SERVER, { op: "deliver", messages });
    const data = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.XDG_DATA_HOME = data;
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    // Every byte value, so that a transfer encoding that loses one shows.
    attachmentBytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7 + (i >> 8)) % 256));
    attachmentPath = path.join(mkdtempSync(path.join(tmpdir(), "tw-e2e-files-")), ATTACHMENT_NAME);
    writeFileSync(attachmentPath, attachmentBytes);
    ({ driver, stop } = await startProgram(BINARY));
    page = pageOf(driver);
    await signIn(page, testbed.env);
    for (const subject of [...KEYS, DELETED, MOVED]) await page.waitForOption(subject);
    await recordToasts();
  });

  after(async () => {
    if (stop) await stop();
    if (testbed) testbed.stop();
    if (attachmentPath) rmSync(path.dirname(attachmentPath), { recursive: true, force: true });
  });

  it("j and k open the next and previous conversation, e archives in the real engine", async () => {
    const top = async () => (await page.optionTexts()).slice(0, 3).map((t) => KEYS.find((k) => t.includes(k)));
    await page.waitFor(async () => (await top()).every((k, i) => k === KEYS[i]), "the key messages on top, newest first");
    const opened = (subject) => page.waitFor(async () => (await readerTitle()) === subject, `"${subject}" open`);

    await page.openConversation(KEYS[0]);
    await press("j");
    await opened(KEYS[1]);
    await press("k");
    await opened(KEYS[0]);
    await press("k");
    await opened(KEYS[0]);
    await press("j");
    await opened(KEYS[1]);

    await press("e");
    await page.waitForNoOption(KEYS[1]);
    await toastShown(TEXT.archived);
    // The conversation below the archived one opens in its place.
    await opened(KEYS[2]);
    await movedOnServer(KEYS[1], "Archive", "INBOX");
  });

  it("deletes without undo: gone from the list at once, in Trash on the server after the window", async () => {
    const reader = await page.openConversation(DELETED);
    await (await readerButton(reader, TEXT.delete)).click();
    await page.waitForNoOption(DELETED);
    await toastShown(TEXT.deleted);
    await movedOnServer(DELETED, "Trash", "INBOX");
    assert.ok(!(await page.optionTexts()).some((t) => t.includes(DELETED)), "still gone from the list");
  });

  it("moves to another folder and undoes it: back in the list, the server unchanged", async () => {
    // The list header's message count, digits only (the languages group them differently).
    const count = async () => Number((await page.textOf(await page.$("section[aria-label] header span.tnum"))).replace(/\D/g, ""));
    const reader = await page.openConversation(MOVED);
    const before = await count();
    const menu = await reader.findElement(By.css("[role=toolbar] select"));
    await menu.findElement(By.css("option[value=Archive]")).click();
    await page.waitForNoOption(MOVED);
    await undoToast(TEXT.moved);
    await page.waitForOption(MOVED);
    await toastShown(TEXT.undone);
    await page.waitFor(
      async () => (await count()) === before && (await page.optionTexts()).filter((t) => t.includes(MOVED)).length === 1,
      `the count back at ${before} and the conversation listed once`,
    );
    // The undo was accepted, so the operation can no longer run.
    assert.equal(onServer("INBOX", MOVED), 1, "in the INBOX on the server");
    assert.equal(onServer("Archive", MOVED), 0, "not in the Archive on the server");
  });

  it("sends and undoes it: the composer opens again with the draft and its attachment", async () => {
    await compose(SEND_UNDONE);
    await dropAttachment();
    await send();
    await noDialog();
    await undoToast(TEXT.sendingUndo);
    await composerOpen();
    assert.equal(await (await page.$("dialog[open] #c-subject")).getAttribute("value"), SEND_UNDONE);
    const body = await page.$("dialog[open] [role=textbox][contenteditable]");
    assert.match(await body.getAttribute("textContent"), /Body of “Actions: send taken back”\./);
    assert.ok((await attachedNames()).includes(ATTACHMENT_NAME), "the attachment is still there");
    await body.sendKeys(Key.ESCAPE);
    await noDialog();
  });

  it("sends with an attachment: 'sent' shows, delivered with the file's name and bytes, in Sent", async () => {
    await compose(SEND_ATTACHED);
    await dropAttachment();
    await send();
    await noDialog();
    await toastShown(TEXT.sent);
    await page.waitFor(() => onServer("Sent", SEND_ATTACHED) === 1, `"${SEND_ATTACHED}" in Sent on the server`, 60000);
    await page.waitFor(() => onServer("INBOX", SEND_ATTACHED) === 1, `"${SEND_ATTACHED}" delivered`, 60000);
    for (const folder of ["INBOX", "Sent"]) {
      const [attachments] = testbed.python(SERVER, { op: "attachments", folder, subject: SEND_ATTACHED });
      assert.deepEqual(attachments.map((a) => a.filename), [ATTACHMENT_NAME], folder);
      assert.ok(Buffer.from(attachments[0].data, "base64").equals(attachmentBytes), `the file's bytes in ${folder}`);
    }
  });

  it("never delivers the send that was undone", () => {
    // The undone send's window ended before the later send's began, so once
    // that one arrived the undone one would have arrived too.
    assert.equal(onServer("INBOX", SEND_UNDONE), 0, "not delivered");
    assert.equal(onServer("Sent", SEND_UNDONE), 0, "not in Sent");
  });

  it("loads the older page at the end of the INBOX list", async () => {
    const listBody = await driver.executeScript("return document.querySelector('[role=listbox]').parentElement;");
    const toEnd = () => driver.executeScript("arguments[0].scrollTop = arguments[0].scrollHeight;", listBody);
    // The conversation count and the last row drawn, as the list has them now.
    const rows = async () => {
      try {
        const options = await page.$$("[role=listbox] [role=option]");
        const last = options.at(-1);
        return {
          size: Number(await last.getAttribute("aria-setsize")),
          position: Number(await last.getAttribute("aria-posinset")),
          text: await page.textOf(last),
        };
      } catch {
        return null;
      }
    };
    const first = await page.waitFor(rows, "rows in the list");
    assert.ok(first.size < 120, `a first page, not the whole INBOX (${first.size} conversations)`);

    const loadMore = await page.waitFor(async () => {
      await toEnd();
      for (const b of await listBody.findElements(By.css(":scope > button"))) {
        if (TEXT.loadMore.test((await page.textOf(b)).trim())) return b;
      }
      return false;
    }, "the load-older button at the end of the list");
    await loadMore.click();

    // The last conversation, beyond the first page, is one of the messages
    // below the first page on the server.
    const older = testbed
      .python(SERVER, { op: "subjects", folder: "INBOX" })
      .sort((a, b) => b[0] - a[0])
      .slice(60)
      .map(([, subject]) => subject.replace(/^Re: /, ""));
    await page.waitFor(async () => {
      await toEnd();
      const now = await rows();
      return now !== null && now.size > first.size && now.position === now.size && older.some((s) => now.text.includes(s));
    }, "older conversations at the end of the list");
  });
});
