// A reply too large to be handed to the page as a value (a folder's list of
// hundreds of messages) is fetched by the page from its own origin under a
// one-time name: the list arrives whole and the name serves it only once.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inPage, startProgram } from "./driver.mjs";
import { readEnv } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const MAILSERVER = path.join(ROOT, "scripts/mailserver");
// About 500 bytes of reply a message: well over the size that is fetched.
const MESSAGES = 700;

describe("large replies", () => {
  let dir;
  let data;
  let driver;
  let stop;
  let env;
  const run = (...args) => execFileSync(MAILSERVER, args, { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    dir = mkdtempSync(path.join(tmpdir(), "tw-e2e-testbed-"));
    run("start", dir);
    env = readEnv(dir);
    // The program trusts the testbed's CA through OpenSSL's default verify paths.
    process.env.SSL_CERT_FILE = env.TESTBED_CA_FILE;
    data = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.XDG_DATA_HOME = data;
    ({ driver, stop } = await startProgram(BINARY));
  });

  after(async () => {
    if (stop) await stop();
    if (dir) {
      try {
        run("stop", dir);
      } finally {
        rmSync(dir, { recursive: true, force: true });
        if (data) rmSync(data, { recursive: true, force: true });
      }
    }
  });

  it("gives a folder's list of hundreds of messages whole, once", async () => {
    const [user, password] = run("adduser", dir, "large").trim().split("\n");
    run("fill", dir, user, "INBOX", String(MESSAGES), "--seed", "31");
    await driver.manage().setTimeouts({ script: 300000 });
    const server = {
      imapHost: env.TESTBED_HOST, imapPort: Number(env.TESTBED_IMAPS_PORT), imapSecurity: "tls",
      smtpHost: env.TESTBED_HOST, smtpPort: Number(env.TESTBED_SMTPS_PORT), smtpSecurity: "tls",
    };
    const result = await inPage(
      driver,
      `const [input] = args;
       const invoke = (command, payload) => window.__TARNWICK__.invoke(command, payload);
       const added = await invoke("accounts_add", { input });
       if (!added.ok) throw new Error("accounts_add: " + JSON.stringify(added));
       const accountId = added.data.id;
       await invoke("mail_folders", { accountId });
       let page = await invoke("mail_list", { accountId, folder: "INBOX" });
       while (page.ok && page.data.hasMore) {
         const before = Math.min(...page.data.messages.map((m) => m.uid));
         page = await invoke("mail_list", { accountId, folder: "INBOX", opts: { before } });
       }
       const stored = await invoke("mail_list", { accountId, folder: "INBOX", opts: { cachedOnly: true } });
       // Fetched the way the bridge fetches a large reply, a name it made up finds nothing.
       const guessed = await fetch("tarnwick://localhost/.reply/" + "0".repeat(32));
       return {
         ok: page.ok && stored.ok,
         uids: new Set(page.data.messages.map((m) => m.uid)).size,
         same: JSON.stringify(stored.data.messages) === JSON.stringify(page.data.messages),
         size: JSON.stringify(stored).length,
         guessed: guessed.status,
       };`,
      { name: "Large", email: user, password, server },
    );
    assert.ok(!result.thrown, result.thrown);
    assert.equal(result.ok, true);
    assert.equal(result.uids, MESSAGES);
    assert.equal(result.same, true);
    assert.ok(result.size > 256 * 1024, `the list is ${result.size} bytes`);
    assert.equal(result.guessed, 404);
  });
});
