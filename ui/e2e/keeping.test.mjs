// Keeping what the user wrote, end to end on the testbed: a draft opened
// again (a send taken back, a failed send tried again, a draft restored at
// the next start of the page) and closed with × without an edit is still there
// afterwards; an address still being typed when the message is sent is one
// it goes to, by the Send button and by Ctrl+Enter.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
// A send waits out its undo window before it reaches the server.
const DELIVERY = 90000;

const COMPOSER = "dialog[open]";
const TEXT = {
  undo: /^(Undo|Rückgängig)$/,
  retry: /^(Try again|Erneut versuchen)$/,
  restore: /^(Restore|Wiederherstellen)$/,
  sendingUndo: /^(Sending in 5 seconds|Wird in 5 Sekunden gesendet)$/,
  sendFailed: /^(Sending failed|Senden fehlgeschlagen): /,
  draftRestore: /^(Unsaved draft found|Nicht gespeicherter Entwurf gefunden)$/,
  sent: /^(Message sent|Nachricht gesendet)$/,
};

// The message of a subject in user 1's INBOX, as the server holds it.
const FETCH = String.raw`
import email, imaplib, json, ssl, sys
from email import policy
from email.utils import getaddresses
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
imap.select("INBOX", readonly=True)
_, data = imap.uid("SEARCH", "CHARSET", "UTF-8", "SUBJECT", ("\"%s\"" % request["subject"]).encode())
found = None
uids = data[0].split()
if uids:
    _, fetched = imap.uid("FETCH", uids[-1], "(BODY.PEEK[HEADER])")
    message = email.message_from_bytes(fetched[0][1], policy=policy.default)
    addresses = lambda name: sorted(a.lower() for _, a in getaddresses(message.get_all(name, [])))
    found = {"to": addresses("To"), "cc": addresses("Cc")}
imap.logout()
print(json.dumps(found))
`;

describe("keeping what the user wrote", () => {
  let driver;
  let stop;
  let testbed;
  let page;

  const call = async (command, args = {}) => {
    const reply = await inPage(driver, `return window.__TARNWICK__.invoke(arguments[0], arguments[1]);`, command, args);
    assert.ok(!reply || !reply.thrown, `${command}: ${JSON.stringify(reply)}`);
    return reply;
  };
  const undoWindow = (ms) => call("e2e_undo_window", { ms });
  const pendingSubjects = async () => (await call("drafts_pending")).map((d) => d.subject);
  const composerOpen = () => page.shown(`${COMPOSER} #c-subject`);
  const noDialog = () => page.waitFor(async () => (await page.$$(COMPOSER)).length === 0, "no dialog open");
  const subjectShown = async () => page.$(`${COMPOSER} #c-subject`).getAttribute("value");
  const compose = async (subject, to) => {
    await (await page.$("aside button.btn-primary")).click();
    await composerOpen();
    if (to) await page.$(`${COMPOSER} #c-to`).sendKeys(to, Key.ENTER);
    await page.$(`${COMPOSER} #c-subject`).sendKeys(subject);
    await page.$(`${COMPOSER} [role=textbox][contenteditable]`).sendKeys(`Body of “${subject}”.`);
  };
  const send = async () => (await page.$(`${COMPOSER} footer button.btn-primary`)).click();
  // × in the composer's header: "Close (save as draft)"
  const closeUnedited = async () => {
    await (await page.$(`${COMPOSER} header button`)).click();
    await noDialog();
  };
  // Clicks the button of the toast whose text matches, when the button reads as given.
  const toastButton = (text, label) =>
    page.waitFor(async () => {
      try {
        for (const toast of await page.$$("[role=status]")) {
          if (!text.test((await toast.findElement(By.css(":scope > span")).getAttribute("textContent")).trim())) continue;
          const button = await toast.findElement(By.css("button"));
          if (!label.test((await button.getAttribute("textContent")).trim())) continue;
          await button.click();
          return true;
        }
      } catch {
        // the toast re-rendered while it was read: look again
      }
      return false;
    }, `${label} on the toast ${text}`);
  const draftKept = (subject) =>
    page.waitFor(async () => (await pendingSubjects()).includes(subject), `"${subject}" among the drafts on this computer`);
  const delivered = (subject) =>
    page.waitFor(() => testbed.python(FETCH, { subject }), `"${subject}" delivered`, DELIVERY);
  const statusLine = () => page.$(`${COMPOSER} [aria-live=assertive]`).getAttribute("textContent");

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    testbed = startTestbed();
    process.env.XDG_DATA_HOME = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    ({ driver, stop } = await startProgram(BINARY));
    page = pageOf(driver);
    await signIn(page, testbed.env);
  });

  after(async () => {
    if (stop) await stop();
    if (testbed) testbed.stop();
  });

  it("keeps a send taken back and closed without an edit", async () => {
    const subject = "Keeping: send taken back";
    // long enough for the undo on a loaded machine
    await undoWindow(60000);
    await compose(subject, testbed.env.TESTBED_USER1);
    await send();
    await noDialog();
    await toastButton(TEXT.sendingUndo, TEXT.undo);
    await composerOpen();
    assert.equal(await subjectShown(), subject);
    await closeUnedited();
    await draftKept(subject);
  });

  it("keeps a failed send tried again and closed without an edit", async () => {
    const subject = "Keeping: send refused";
    await undoWindow(500);
    // the testbed's SMTP server refuses this recipient
    await compose(subject, `reject-550@${testbed.env.TESTBED_DOMAIN}`);
    await send();
    await noDialog();
    await toastButton(TEXT.sendFailed, TEXT.retry);
    await composerOpen();
    assert.equal(await subjectShown(), subject);
    await closeUnedited();
    await draftKept(subject);
  });

  it("keeps a draft restored at the next start and closed without an edit", async () => {
    // The page starts afresh and asks for the drafts left on this computer.
    await driver.navigate().refresh();
    await page.shown("nav button[aria-current=page]");
    const before = await pendingSubjects();
    assert.ok(before.includes("Keeping: send refused"), before.join(", "));
    await toastButton(TEXT.draftRestore, TEXT.restore);
    await composerOpen();
    const subject = await subjectShown();
    assert.ok(before.includes(subject), `restored "${subject}"`);
    await closeUnedited();
    assert.deepEqual((await pendingSubjects()).sort(), [...before].sort());
  });

  it("sends to an address still being typed in To when Send is clicked", async () => {
    const subject = "Keeping: typed To, Send button";
    await undoWindow(500);
    await compose(subject);
    // no Enter: the address stays as text in the field
    await page.$(`${COMPOSER} #c-to`).sendKeys(testbed.env.TESTBED_USER1);
    await send();
    await noDialog();
    const message = await delivered(subject);
    assert.deepEqual(message.to, [testbed.env.TESTBED_USER1.toLowerCase()]);
  });

  it("sends to a copy still being typed in Cc with Ctrl+Enter, beside the other recipients", async () => {
    const subject = "Keeping: typed Cc, Ctrl+Enter";
    await undoWindow(500);
    await compose(subject, testbed.env.TESTBED_USER1);
    // the "Cc / Bcc" button beside To
    await (await page.$(`${COMPOSER} button.btn-ghost`)).click();
    const cc = await page.shown(`${COMPOSER} #c-cc`);
    await cc.sendKeys(testbed.env.TESTBED_USER2);
    // A modifier stays down until the end of its sendKeys: the chord is a call of its own.
    await cc.sendKeys(Key.CONTROL, Key.ENTER);
    await noDialog();
    const message = await delivered(subject);
    assert.deepEqual(message.to, [testbed.env.TESTBED_USER1.toLowerCase()]);
    assert.deepEqual(message.cc, [testbed.env.TESTBED_USER2.toLowerCase()]);
  });

  it("refuses text in To that is no address and says so", async () => {
    await compose("Keeping: no address");
    await page.$(`${COMPOSER} #c-to`).sendKeys("bob");
    await send();
    await page.waitFor(async () => /bob/.test(await statusLine()), "the invalid address named in the status line");
    assert.equal((await page.$$(COMPOSER)).length, 1, "the composer stays open");
    await (await page.$(`${COMPOSER} footer button[aria-label]:last-child`)).click();
    await noDialog();
  });
});
