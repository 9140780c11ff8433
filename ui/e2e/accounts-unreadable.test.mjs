// A list of accounts the user may not read, at start, in German and English:
// the window names the cause and what to do instead of offering a sign-in as
// if there were no account, and the file is the same afterwards.
//
// The suite runs as root, whom a file's mode does not bind. The program is
// started without the capabilities that let root pass over file modes
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so mode 000 refuses it as it
// refuses any user: the same system refusal, by the same cause.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf } from "./flows.mjs";
import { saveScreenshot } from "./screenshot.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const TEXTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src/texts");
const SERVICE = "com.tarnwick.mail";

// One entry of the accounts-unreadable texts of a language, as the page shows it.
function unreadableText(language, key) {
  const source = readFileSync(path.join(TEXTS, `${language}.ts`), "utf8");
  const m = source.match(new RegExp(`accountsUnreadable: \\{[^}]*?\\b${key}:\\s*("(?:[^"\\\\]|\\\\.)*")`));
  assert.ok(m, `accountsUnreadable.${key} in ${language}.ts`);
  return JSON.parse(m[1]);
}

const ACCOUNTS = JSON.stringify([
  {
    id: "0b6c1e52-8f0e-4c2a-9d6e-3f1a2b4c5d6e",
    name: "Jürgen Weiß",
    email: "juergen@tarnwick.de",
    server: ["mail.tarnwick.de", 993, "tls", "mail.tarnwick.de", 465, "tls"],
    color: "#2563eb",
    signature: "",
    aliases: [],
    notify: true,
  },
]);

// What tells the file apart from any other: its bytes, inode, mode and change times.
function fingerprint(file) {
  const st = statSync(file, { bigint: true });
  return {
    bytes: readFileSync(file, "utf8"),
    ino: st.ino,
    mode: st.mode,
    mtime: st.mtimeNs,
    ctime: st.ctimeNs,
  };
}

for (const language of ["de", "en"]) {
  describe(`an accounts file the user may not read (${language})`, { timeout: 180000 }, () => {
    let data, wrapper, file, before_, driver, stop, page;

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-accounts-"));
      mkdirSync(path.join(data, SERVICE), { mode: 0o700 });
      file = path.join(data, SERVICE, "accounts.json");
      writeFileSync(file, ACCOUNTS, { mode: 0o600 });
      chmodSync(file, 0o000);
      before_ = fingerprint(file);
      wrapper = path.join(data, "tarnwick-mail");
      writeFileSync(
        wrapper,
        `#!/bin/sh\nexec setpriv --bounding-set=-dac_override,-dac_read_search -- ${JSON.stringify(BINARY)} "$@"\n`,
        { mode: 0o755 },
      );
      process.env.XDG_DATA_HOME = data;
      process.env.LANGUAGE = language;
      ({ driver, stop } = await startProgram(wrapper));
      page = pageOf(driver);
    });

    after(async () => {
      try {
        if (stop) await stop();
      } finally {
        if (data) rmSync(data, { recursive: true, force: true });
      }
    });

    it("says the file cannot be read and why, offers no sign-in, and leaves the file as it was", async () => {
      const title = unreadableText(language, "title");
      const cause = unreadableText(language, "fileDenied");
      const kept = unreadableText(language, "kept");
      await page.waitFor(async () => {
        const headings = await page.$$("h1");
        return headings.length === 1 && (await page.textOf(headings[0])) === title;
      }, `the heading "${title}"`);
      assert.equal(await inPage(driver, `return document.documentElement.lang;`), language);
      const said = await page.textOf(await page.$("[role=alert]"));
      assert.ok(said.includes(cause), said);
      assert.ok(said.includes(kept), said);
      assert.ok(!said.includes("os error"), said);
      assert.equal((await page.$$("#email")).length, 0, "no sign-in form");
      assert.equal((await page.$$("nav")).length, 0, "no main view");
      await saveScreenshot(driver, `accounts-unreadable-${language}`);

      // Asked again while the mode still refuses, the window says the same.
      // The second reading is held in the program until the button is seen waiting for it.
      const call = (command, args) => inPage(driver, `return window.__TARNWICK__.invoke(...args);`, command, args);
      await call("e2e_hold", { command: "accounts_list", until: "request" });
      const retry = await page.$("[role=alert] button");
      await retry.click();
      await page.waitFor(() => call("e2e_held", { command: "accounts_list" }), "the second reading asked");
      assert.equal(await retry.getAttribute("disabled"), "true", "the button while it reads");
      assert.equal(await call("e2e_release", { command: "accounts_list" }), true);
      await page.waitFor(async () => (await retry.getAttribute("disabled")) === null, "the second reading answered");
      assert.ok((await page.textOf(await page.$("[role=alert]"))).includes(cause));
      assert.equal((await page.$$("#email")).length, 0, "still no sign-in form");

      assert.deepEqual(fingerprint(file), before_, "accounts.json is as it was");
    });
  });
}

// A FIFO in the list's place is something other than a file: the window
// says so, not that the list is damaged, and the FIFO stays where it is.
for (const language of ["de", "en"]) {
  describe(`a FIFO in place of the accounts file (${language})`, { timeout: 180000 }, () => {
    let data, file, stop, page;

    before(async () => {
      assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
      data = mkdtempSync(path.join(tmpdir(), "tw-e2e-accounts-fifo-"));
      mkdirSync(path.join(data, SERVICE), { mode: 0o700 });
      file = path.join(data, SERVICE, "accounts.json");
      execFileSync("mkfifo", ["-m", "600", file]);
      process.env.XDG_DATA_HOME = data;
      process.env.LANGUAGE = language;
      let driver;
      ({ driver, stop } = await startProgram(BINARY));
      page = pageOf(driver);
    });

    after(async () => {
      try {
        if (stop) await stop();
      } finally {
        if (data) rmSync(data, { recursive: true, force: true });
      }
    });

    it("says something else lies where the file should be, not that it is damaged", async () => {
      const title = unreadableText(language, "title");
      await page.waitFor(async () => {
        const headings = await page.$$("h1");
        return headings.length === 1 && (await page.textOf(headings[0])) === title;
      }, `the heading "${title}"`);
      const said = await page.textOf(await page.$("[role=alert]"));
      assert.ok(said.includes(unreadableText(language, "notAFile")), said);
      assert.ok(!said.includes(unreadableText(language, "fileUnreadable")), said);
      assert.equal((await page.$$("#email")).length, 0, "no sign-in form");
      assert.ok(lstatSync(file).isFIFO(), "the FIFO is left in place");
    });
  });
}
