// Signing in and moving between folders, end to end on the testbed: a wrong
// password shows the sign-in error and leaves neither an account nor a stored
// password behind; the right one opens the main view. Then INBOX → Archive →
// INBOX lists each folder's own conversations, marks the current folder, and
// search works in the folder switched to.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, submitSignIn } from "./flows.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const TEXTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src/texts");
const SERVICE = "com.tarnwick.mail";
const SEP = "\u0001";

// One entry of a language's text table, as the page shows it.
function textOf(language, pattern) {
  const source = readFileSync(path.join(TEXTS, `${language}.ts`), "utf8");
  const m = source.match(pattern);
  assert.ok(m, `${pattern} in ${language}.ts`);
  return JSON.parse(m[1]);
}
const authText = (language) => textOf(language, /errors: \{[^}]*?\bauth: ("(?:[^"\\]|\\.)*")/);
const folderText = (language, role) => textOf(language, new RegExp(`special: \\{[^}]*?\\b${role}: ("(?:[^"\\\\]|\\\\.)*")`));

// The passwords the program keeps in the session's keyring (the private bus
// of the e2e run): one "[path]" line per item.
function storedPasswords() {
  const out = execFileSync("secret-tool", ["search", "--all", "service", SERVICE], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
  return out.split("\n").filter((line) => line.startsWith("[")).length;
}

// The subjects of every message in a folder, decoded, read with imaplib.
const SUBJECTS = String.raw`
import email.header, imaplib, json, ssl, sys
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
imap.select('"%s"' % request["folder"], readonly=True)
_, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
subjects = []
for part in data:
    if isinstance(part, tuple):
        raw = part[1].decode("ascii", "replace").split(":", 1)[1]
        subjects.append(str(email.header.make_header(email.header.decode_header(" ".join(raw.split())))))
imap.logout()
print(json.dumps(subjects))
`;

// The conversation key of a subject, as the list groups them: reply and
// forward prefixes off, spacing and case folded.
const normalized = (subject) => {
  let s = subject;
  for (;;) {
    const stripped = s.replace(/^\s*(?:re|aw|antw|sv|vs|ref|fwd?|wg|tr|rv)\s*(?:\[\d+\]|\(\d+\))?\s*:\s*/i, "");
    if (stripped === s) break;
    s = stripped;
  }
  return s.replace(/\s+/g, " ").trim().toLowerCase();
};

// Every row of the list, scrolled through from the top (the list draws only
// the rows in view): position, size of the whole list, conversation id and
// the subject of its newest message.
const ALL_ROWS = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const box = document.querySelector("[role=listbox]");
  const pane = box.parentElement;
  const rows = new Map();
  let size = 0;
  const read = () => {
    for (const row of box.querySelectorAll("[role=option]")) {
      size = Number(row.getAttribute("aria-setsize"));
      const line = row.querySelector(":scope > div.flex-col > div:nth-child(2) > span");
      rows.set(Number(row.getAttribute("aria-posinset")), { id: row.dataset.threadId, subject: line.textContent });
    }
  };
  pane.scrollTop = 0;
  await frame();
  read();
  while (pane.scrollTop + pane.clientHeight < pane.scrollHeight - 1) {
    pane.scrollTop += Math.max(1, Math.floor(pane.clientHeight / 2));
    await frame();
    read();
  }
  pane.scrollTop = 0;
  await frame();
  return { size, rows: [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, r]) => r) };
`;

describe("sign-in and folders end to end on the testbed", () => {
  let driver;
  let stop;
  let testbed;
  let data;
  let page;
  let language;

  const folderOf = (threadId) => threadId.split(SEP)[1];
  const currentFolder = async () => page.textOf(await page.$("nav button[aria-current=page] span.truncate"));
  const openFolder = async (label) => {
    await page.waitFor(async () => {
      for (const button of await page.$$("nav button")) {
        const name = await button.findElements(By.css("span.truncate"));
        if (name.length === 1 && (await page.textOf(name[0])) === label) {
          await button.click();
          return true;
        }
      }
      return false;
    }, `folder "${label}" in the sidebar`);
    await page.waitFor(async () => (await currentFolder()) === label, `"${label}" marked as the current folder`);
  };
  // Waits until every drawn row belongs to the folder, then reads them all.
  const rowsOf = async (folder) => {
    let last;
    await page.waitFor(async () => {
      last = await inPage(driver, ALL_ROWS);
      return !last.thrown && last.size > 0 && last.rows.length === last.size && last.rows.every((r) => folderOf(r.id) === folder);
    }, `the conversations of ${folder}`);
    return last.rows;
  };
  const search = async (text) => {
    const field = await page.$("[role=search] input");
    await page.typeInto(field, text);
    await field.sendKeys(Key.ENTER);
    return field;
  };

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    testbed = startTestbed();
    data = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.XDG_DATA_HOME = data;
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    ({ driver, stop } = await startProgram(BINARY));
    page = pageOf(driver);
  });

  after(async () => {
    if (stop) await stop();
    if (testbed) testbed.stop();
  });

  it("shows the sign-in error for a wrong password and stores nothing", async () => {
    await page.shown("#email");
    language = await inPage(driver, `return document.documentElement.lang;`);
    assert.ok(["de", "en"].includes(language), `page language ${language}`);
    const passwordsBefore = storedPasswords();

    await submitSignIn(page, testbed.env, `${testbed.env.TESTBED_PASSWORD1}-wrong`);
    const expected = authText(language);
    await page.waitFor(async () => {
      const shown = await page.$$("form p.text-bad");
      return shown.length === 1 && (await page.textOf(shown[0])) === expected;
    }, `the error "${expected}"`);
    assert.equal(await page.$("button[type=submit]").getAttribute("disabled"), null, "the form can be sent again");

    const accountsFile = path.join(data, SERVICE, "accounts.json");
    if (existsSync(accountsFile)) {
      assert.deepEqual(JSON.parse(readFileSync(accountsFile, "utf8")), [], "no account in accounts.json");
    }
    assert.equal(storedPasswords(), passwordsBefore, "no password in the keyring");
    assert.equal((await page.$$("nav button[aria-current=page]")).length, 0, "still on the sign-in view");
  });

  it("shows five-digit ports whole and keeps Sign-in in sight under the error, also at the smallest window", async () => {
    // Each port field shows all its digits; the submit button lies inside the window.
    const look = () =>
      inPage(
        driver,
        `const ports = [...document.querySelectorAll("form input[type=number]")];
         const button = document.querySelector("button[type=submit]").getBoundingClientRect();
         return {
           ports: ports.map((p) => ({ value: p.value, clipped: p.scrollWidth > p.clientWidth })),
           button: button.top >= 0 && button.bottom <= window.innerHeight,
           window: [window.innerWidth, window.innerHeight],
         };`,
      );
    const errorShown = () =>
      page.waitFor(async () => {
        const form = await page.$("form");
        return (await form.getAttribute("aria-busy")) === "false" && (await page.$$("form p.text-bad")).length === 1;
      }, "the sign-in error");
    const seen = await look();
    assert.ok(seen.ports.length === 2 && seen.ports.every((p) => p.value.length === 5 && !p.clipped), JSON.stringify(seen));
    assert.ok(seen.button, `Sign-in in sight at ${seen.window}`);

    const { width, height } = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: 960, height: 600 });
    try {
      await page.waitFor(async () => (await look()).window[1] <= 600, "the window at its smallest");
      await page.$("button[type=submit]").click();
      await errorShown();
      const small = await look();
      await saveScreenshot(driver, "sign-in-error-smallest");
      assert.ok(small.ports.every((p) => !p.clipped), JSON.stringify(small));
      assert.ok(small.button, `Sign-in in sight at ${small.window}`);
    } finally {
      await driver.manage().window().setRect({ width, height });
    }
  });

  it("signs in with the right password and shows the main view", async () => {
    const passwordsBefore = storedPasswords();
    await page.typeInto(await page.$("#password"), testbed.env.TESTBED_PASSWORD1);
    await page.$("button[type=submit]").click();
    await page.shown("nav button[aria-current=page]");
    assert.equal(await currentFolder(), folderText(language, "inbox"));
    await page.waitForOption("New office layout");

    const accounts = JSON.parse(readFileSync(path.join(data, SERVICE, "accounts.json"), "utf8"));
    assert.deepEqual(accounts.map((a) => a.email), [testbed.env.TESTBED_USER1]);
    assert.equal(storedPasswords(), passwordsBefore + 1, "one password in the keyring");
    assert.equal(
      execFileSync("secret-tool", ["lookup", "service", SERVICE, "user", accounts[0].id], { encoding: "utf8" }),
      testbed.env.TESTBED_PASSWORD1,
    );
  });

  it("lists each folder's conversations when switching INBOX → Archive → INBOX", async () => {
    const inbox = folderText(language, "inbox");
    const archive = folderText(language, "archive");
    const inboxRows = () =>
      page.waitFor(async () => {
        const rows = await page.$$("[role=listbox] [role=option]");
        const ids = await Promise.all(rows.map((r) => r.getAttribute("data-thread-id").catch(() => null)));
        return ids.length > 0 && ids.every((id) => id !== null && folderOf(id) === "INBOX") && ids;
      }, "the INBOX conversations");
    await inboxRows();

    await openFolder(archive);
    const rows = await rowsOf("Archive");
    const subjects = testbed.python(SUBJECTS, { folder: "Archive" });
    assert.equal(subjects.length, 30, "the testbed's Archive");
    assert.deepEqual(
      [...new Set(rows.map((r) => normalized(r.subject)))].sort(),
      [...new Set(subjects.map(normalized))].sort(),
      "the Archive's conversations, each under its own subject",
    );
    assert.ok(rows.length < subjects.length, "replies are grouped into conversations");
    assert.equal((await page.$$("nav button[aria-current=page]")).length, 1, "one current folder");

    await openFolder(inbox);
    await inboxRows();
    await page.waitForOption("New office layout");
    assert.equal((await page.$$("nav button[aria-current=page]")).length, 1, "one current folder");
  });

  it("searches the folder switched to", async () => {
    const archive = folderText(language, "archive");
    await openFolder(archive);
    const whole = (await rowsOf("Archive")).length;
    // A numbered subject names one message of the Archive and none in the INBOX.
    const subjects = testbed.python(SUBJECTS, { folder: "Archive" });
    const inboxSubjects = new Set(testbed.python(SUBJECTS, { folder: "INBOX" }).map(normalized));
    const wanted = subjects.map(normalized).find((s) => /\d{3,}/.test(s) && !inboxSubjects.has(s));
    assert.ok(wanted, "a numbered subject in the Archive");
    const term = wanted.match(/\d{3,}/g).at(-1);
    const field = await search(term);
    await page.waitFor(async () => {
      const found = await inPage(driver, ALL_ROWS);
      return (
        !found.thrown &&
        found.rows.length >= 1 &&
        found.rows.every((r) => folderOf(r.id) === "Archive") &&
        found.rows.some((r) => normalized(r.subject) === wanted) &&
        found.size < whole
      );
    }, `search results for "${term}" in the Archive`);
    assert.equal(await currentFolder(), archive, "the search stays in the Archive");
    await field.sendKeys(Key.ESCAPE);
    await page.waitFor(async () => (await rowsOf("Archive")).length === whole, "the whole Archive again");

    await openFolder(folderText(language, "inbox"));
    const inboxField = await search("packing list");
    await page.waitFor(async () => {
      const texts = await page.optionTexts();
      return texts.length >= 1 && texts.some((t) => t.includes("packing list")) && texts.every((t) => !t.includes("New office layout"));
    }, "search results in the INBOX");
    await inboxField.sendKeys(Key.ESCAPE);
    await page.waitForOption("New office layout");
  });
});
