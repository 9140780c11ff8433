// Names that cannot disguise themselves, in the program's own engine, in
// German and in English: the testbed's message from "Billing \u202eDesk" with
// the attachment "invoice\u202efdp.exe" shows the file name with the ".exe" it
// is saved with, drawn left to right, and the sender's name isolated, with
// the text beside it in the list and the reader in its order. Screenshots of
// the list, the reader and the attachment row go to the build tree.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const STEP = { timeout: 3 * 60_000 };

// The testbed's message (scripts/testbed/showcase.py).
const SUBJECT = "Your invoice for March";
const SENDER = "Billing \u202eDesk";
const ADDRESS = "<billing@example.com>";
const FILE = "invoicefdp.exe";

// What the page draws of the message: each text with the left edges of its characters
// in the order the text holds them (the controls, which take no room, left out), and
// the box of each piece, to tell what is drawn beside what.
const DRAWN = `
  const [subject] = args;
  const edges = (element) => {
    const out = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) out.push(box.left);
      }
    }
    return out;
  };
  const piece = (element) => {
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return { text: element.textContent, left: box.left, right: box.right, edges: edges(element) };
  };
  const row = [...document.querySelectorAll("[role=listbox] [role=option]")].find((o) => o.textContent.includes(subject));
  const reader = document.querySelector("section[aria-label^='" + subject + "']");
  const from = reader?.querySelector("article p span bdi");
  const attachment = reader?.querySelector("ul li");
  return {
    listName: piece(row?.querySelector("bdi")),
    listDate: piece(row?.querySelector("time")),
    readerName: piece(from),
    readerAddress: piece(from?.parentElement.nextElementSibling),
    file: piece(attachment?.querySelector("bdi")),
    size: piece(attachment?.querySelector("bdi").parentElement.nextElementSibling),
  };
`;

const increasing = (edges) => edges.every((x, i) => i === 0 || x > edges[i - 1]);

for (const language of ["de", "en"]) {
  describe(`names that cannot disguise themselves (${language})`, () => {
    let testbed;
    let data;
    let program;
    let page;

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      testbed = startTestbed();
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-names-"));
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

    it("shows the attachment's true extension and the sender's name apart from the text beside it", STEP, async () => {
      await page.waitForOption(SUBJECT);
      await page.openConversation(SUBJECT);
      const drawn = await page.waitFor(async () => {
        const look = await inPage(program.driver, DRAWN, SUBJECT);
        return look.file && look.readerName ? look : null;
      }, "the message and its attachment drawn");
      await saveScreenshot(program.driver, `names-disguised-${language}`);

      // The file name ends in ".exe", drawn left to right, with its size after it.
      assert.equal(drawn.file.text, FILE);
      assert.ok(increasing(drawn.file.edges), `"${FILE}" drawn in order: ${drawn.file.edges}`);
      assert.ok(drawn.size.left >= drawn.file.right, "the size after the name");

      // The sender's name as it came, its override kept inside it; the text beside it in order.
      for (const name of [drawn.listName, drawn.readerName]) assert.equal(name.text, SENDER);
      assert.ok(drawn.listDate.left >= drawn.listName.right, "the list's date after the name");
      assert.equal(drawn.readerAddress.text, ADDRESS);
      assert.ok(drawn.readerAddress.left >= drawn.readerName.right, "the address after the name");
      assert.ok(increasing(drawn.readerAddress.edges), `"${ADDRESS}" drawn in order`);
    });
  });
}
