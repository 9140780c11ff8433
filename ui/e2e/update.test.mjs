// Signed updates end to end: the program runs as an AppImage installation
// (APPIMAGE names a small launcher that records each start and runs the test
// build) and looks for updates on a release feed served here over loopback
// HTTPS, signed with a minisign key made for the run. The new version is
// another launcher that reports a newer version, so a restart into it shows
// in its record and on its page; it is a program built here that carries the
// AppImage mark, as the updater takes nothing else. Also: the theme survives
// a restart.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync, chmodSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const SETTINGS = "aside button[aria-label=Settings], aside button[aria-label=Einstellungen]";
const OLD_VERSION = "1.0.0-beta.6";
const NEW_VERSION = "1.0.0-beta.7";
const NEXT_VERSION = "1.0.0";
const FEED_PATH = "/tarnwick/Mail/releases/latest/download/latest.json";
const PACKAGE_PATH = "/tarnwick/Mail/releases/download/v1.0.0-beta.7/Tarnwick_Mail.AppImage";
const TARGET = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;
// Large enough that the download arrives in several pieces.
const PACKAGE_SIZE = 256 * 1024;
const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

/** A launcher that records its start ("version pid args") and runs the test build. */
function launcher(version, log) {
  return `#!/bin/sh\necho ${quote(version)} "$$" "$@" >> ${quote(log)}\nexec ${quote(BINARY)} "$@"\n`;
}

/** The same launcher as a program of this computer, compiled in `folder`, that reports `version` to the page. */
function compiledLauncher(version, log, folder) {
  const c = (text) => JSON.stringify(text);
  const source = path.join(folder, "launcher.c");
  writeFileSync(source, `#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
  FILE* log = fopen(${c(log)}, "a");
  if (log == NULL) return 127;
  fprintf(log, "%s %d", ${c(version)}, (int)getpid());
  for (int i = 1; i < argc; ++i) fprintf(log, " %s", argv[i]);
  fprintf(log, "\\n");
  fclose(log);
  setenv("TARNWICK_E2E_VERSION", ${c(version)}, 1);
  argv[0] = ${c(BINARY)};
  execv(argv[0], argv);
  return 127;
}
`);
  const program = path.join(folder, `launcher-${version}`);
  execFileSync("cc", ["-O1", "-o", program, source], { stdio: ["ignore", "ignore", "inherit"] });
  return readFileSync(program);
}

/** The release feed and its package over HTTPS; the package's second half can be held back. */
function startFeed(cert, key) {
  const state = { offer: null, downloads: 0 };
  const server = https.createServer({ cert, key }, (request, response) => {
    if (request.url === FEED_PATH) {
      if (!state.offer) {
        response.writeHead(204).end();
        return;
      }
      const platform = { url: `https://127.0.0.1:${server.address().port}${PACKAGE_PATH}`, signature: state.offer.signature };
      const feed = { version: state.offer.version, notes: "Faster and kinder.", pub_date: "2026-12-01T10:00:00Z", platforms: { [TARGET]: platform } };
      response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(feed));
    } else if (request.url === PACKAGE_PATH && state.offer) {
      state.downloads += 1;
      const bytes = state.offer.bytes;
      const half = bytes.length / 2;
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
      response.write(bytes.subarray(0, half));
      void state.offer.held.then(() => response.end(bytes.subarray(half)));
    } else {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        state,
        endpoint: `https://127.0.0.1:${server.address().port}${FEED_PATH}`,
        /** Offers the package; its second half waits for the returned release(), when `hold` is set. */
        offer(version, bytes, signature, { hold = false } = {}) {
          let release = () => {};
          const held = hold ? new Promise((r) => (release = r)) : Promise.resolve();
          state.offer = { version, bytes, signature, held };
          return release;
        },
        stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
      }),
    ),
  );
}

describe("signed updates and restarts", () => {
  let work;
  let testbed;
  let feed;
  let program;
  let page;
  let appimage;
  let startLog;
  let oldPackage;
  let newPackage;
  let signature;

  // A new version's package and the base64 text of its signature file: the
  // launcher program with the type-2 AppImage mark in its identification
  // bytes (which the system does not read), padded with bytes it never reads.
  const signedPackage = (version) => {
    const bytes = Buffer.alloc(PACKAGE_SIZE);
    const program = compiledLauncher(version, startLog, work);
    assert.ok(program.length < PACKAGE_SIZE, `the launcher fits the package: ${program.length} bytes`);
    program.copy(bytes);
    bytes.write("AI\x02", 8, "latin1");
    const file = path.join(work, `package-${version}`);
    writeFileSync(file, bytes);
    minisign("-S", "-s", path.join(work, "key.sec"), "-m", file, "-t",
      `timestamp:1764583200\tfile:Tarnwick_Mail.AppImage version:${version}`);
    return { bytes, signature: base64(`${file}.minisig`) };
  };
  const minisign = (...args) => execFileSync("minisign", args, { stdio: ["ignore", "ignore", "inherit"] });
  const base64 = (file) => readFileSync(file).toString("base64");
  const starts = () =>
    existsSync(startLog)
      ? readFileSync(startLog, "utf8").trim().split("\n").map((line) => {
          const [version, pid, ...args] = line.split(" ");
          return { version, pid: Number(pid), args };
        })
      : [];
  const running = (pid) => existsSync(`/proc/${pid}`);
  const waitUntil = async (condition, message, timeout = 60000) => {
    for (const end = Date.now() + timeout; !(await condition()); ) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const launch = async (options) => {
    program = await startProgram(appimage, options);
    page = pageOf(program.driver);
  };
  // Quits the automation session, which closes the window of a program the
  // driver started and so the program; one the driver attached to is ended
  // here. The next start must not find it still holding its instance.
  const quit = async () => {
    const last = starts().at(-1);
    const attached = program.attached;
    await program.stop();
    program = null;
    if (attached) process.kill(last.pid, "SIGTERM");
    await waitUntil(() => !running(last.pid), `program ${last.pid} to end`);
  };
  // The start of `version` after the running program replaced itself.
  const restarted = async (version) => {
    await waitUntil(() => starts().at(-1)?.version === version, `the start of version ${version}`);
    return starts().at(-1);
  };
  // The restarted program keeps the inspector address the driver gave it;
  // the old session died with the old program.
  const attach = async (pid) => {
    await program.stop().catch(() => {});
    program = null;
    const inspector = readFileSync(`/proc/${pid}/environ`, "utf8")
      .split("\0")
      .find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER="))
      .split("=")[1];
    await waitUntil(async () => {
      try {
        program = { ...(await startProgram(null, { attach: inspector })), attached: true };
        return true;
      } catch {
        return false;
      }
    }, "the restarted program's inspector");
    page = pageOf(program.driver);
  };
  const openSettings = async () => {
    await (await page.$(SETTINGS)).click();
    return page.shown("dialog[open][aria-label] section");
  };
  const closeSettings = async () => {
    await (await page.$("dialog[open][aria-label]")).sendKeys(Key.ESCAPE);
    await page.waitFor(async () => (await page.$$("dialog[open]")).length === 0, "settings closed");
  };
  const updatesSection = async () => {
    for (const section of await page.$$("dialog[open] section")) {
      if ((await page.textOf(await section.findElement(By.css("h3")))) === "Updates") return section;
    }
    throw new Error("no updates section");
  };
  const theme = () => inPage(program.driver, `return document.documentElement.getAttribute("data-theme");`);
  // Check, find the offer, install: the splash covers the window while the package arrives.
  const installFromSettings = async () => {
    await openSettings();
    await (await (await updatesSection()).findElement(By.css("button"))).click();
    await page.waitFor(async () => (await page.textOf(await updatesSection())).includes(NEW_VERSION), "the offered version");
    await (await (await updatesSection()).findElement(By.css("button.btn-primary"))).click();
  };

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    testbed = startTestbed();
    work = mkdtempSync(path.join(tmpdir(), "tw-e2e-update-"));
    process.env.XDG_DATA_HOME = path.join(work, "data");
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;

    minisign("-G", "-W", "-p", path.join(work, "key.pub"), "-s", path.join(work, "key.sec"));
    startLog = path.join(work, "starts.log");
    appimage = path.join(work, "Tarnwick_Mail.AppImage");
    oldPackage = launcher(OLD_VERSION, startLog);
    writeFileSync(appimage, oldPackage);
    chmodSync(appimage, 0o755);
    ({ bytes: newPackage, signature } = signedPackage(NEW_VERSION));

    feed = await startFeed(readFileSync(testbed.env.TESTBED_SERVER_CERT), readFileSync(testbed.env.TESTBED_SERVER_KEY));
    process.env.APPIMAGE = appimage;
    process.env.TARNWICK_E2E_UPDATE_ENDPOINT = feed.endpoint;
    process.env.TARNWICK_E2E_UPDATE_PUBKEY = base64(path.join(work, "key.pub"));
    await launch();
  });

  after(async () => {
    try {
      if (program) await program.stop().catch(() => {});
      // A program that restarted itself is no child of a driver: it is ended
      // here. Every earlier start ended before the next one.
      const last = work ? starts().at(-1) : undefined;
      if (last && running(last.pid) && readFileSync(`/proc/${last.pid}/cmdline`, "utf8").includes(BINARY)) {
        process.kill(last.pid, "SIGTERM");
        await waitUntil(() => !running(last.pid), `program ${last.pid} to end`, 30000).catch(() => process.kill(last.pid, "SIGKILL"));
      }
    } finally {
      if (feed) await feed.stop();
      if (testbed) testbed.stop();
      if (work) rmSync(work, { recursive: true, force: true });
      for (const name of ["APPIMAGE", "TARNWICK_E2E_UPDATE_ENDPOINT", "TARNWICK_E2E_UPDATE_PUBKEY"]) delete process.env[name];
    }
  });

  it("signs in; the start-up check finds no update", async () => {
    await signIn(page, testbed.env);
    assert.deepEqual(starts().map((s) => [s.version, s.args]), [[OLD_VERSION, ["--automation"]]]);
  });

  it("keeps the dark theme across a restart of the program", async () => {
    await openSettings();
    const [, , dark] = await page.$$("dialog[open] [role=radiogroup] [role=radio]");
    await dark.click();
    await page.waitFor(async () => (await theme()) === "dark", "dark theme");
    await closeSettings();

    await quit();
    await launch();
    await page.shown("nav button[aria-current=page]");
    await page.waitFor(async () => (await theme()) === "dark", "dark theme after the restart");
    await openSettings();
    const [, , checked] = await page.$$("dialog[open] [role=radiogroup] [role=radio]");
    assert.equal(await checked.getAttribute("aria-checked"), "true");
    await closeSettings();
  });

  it("refuses a package whose signature was tampered with and keeps the old version running", async () => {
    const lines = Buffer.from(signature, "base64").toString("utf8").split("\n");
    const at = 40;
    lines[1] = lines[1].slice(0, at) + (lines[1][at] === "A" ? "B" : "A") + lines[1].slice(at + 1);
    feed.offer(NEW_VERSION, newPackage, Buffer.from(lines.join("\n")).toString("base64"));
    const startsBefore = starts().length;

    await installFromSettings();
    const status = await (await updatesSection()).findElement(By.css("[role=status]"));
    await page.waitFor(async () => /failed|fehlgeschlagen/i.test(await page.textOf(status)), "the failure on the page");
    assert.equal(feed.state.downloads, 1, "the package was downloaded");
    assert.equal(readFileSync(appimage, "utf8"), oldPackage, "the installed AppImage is untouched");
    assert.equal(starts().length, startsBefore, "no restart");
    assert.equal(await inPage(program.driver, `return window.__TARNWICK__.call("app.version");`), OLD_VERSION);
    await closeSettings();
  });

  it("installs a signed update with progress, commits the pending delete first and restarts into the new version", async () => {
    // A delete waits in the undo window, far longer than the update takes.
    const undo = await inPage(program.driver, `return window.__TARNWICK__.invoke("e2e_undo_window", { ms: 600000 });`);
    assert.ok(!undo || !undo.thrown, JSON.stringify(undo));
    const reader = await page.openConversation("Your weekly digest");
    let deleteButton;
    for (const b of await reader.findElements(By.css("[role=toolbar] button"))) {
      if (((await b.getAttribute("title")) ?? "").match(/\((Entf|Del)\)$/)) deleteButton = b;
    }
    assert.ok(deleteButton, "a delete button in the reader");
    await deleteButton.click();
    await page.waitForNoOption("Your weekly digest");
    assert.equal(testbed.flagsOf("INBOX", "Your weekly digest").length, 1, "still in the INBOX on the server");

    const release = feed.offer(NEW_VERSION, newPackage, signature, { hold: true });
    const old = starts().at(-1);
    await installFromSettings();
    const bar = await page.shown("dialog[open] [role=progressbar]");
    await page.waitFor(async () => (await bar.getAttribute("aria-valuenow")) === "50", "half the package received");
    assert.equal(testbed.flagsOf("INBOX", "Your weekly digest").length, 1, "not committed while downloading");
    release();

    const started = await restarted(NEW_VERSION);
    assert.equal(started.pid, old.pid, "the program replaced itself");
    assert.deepEqual(started.args, old.args);
    assert.deepEqual(readFileSync(appimage), newPackage, "the AppImage holds the new version");
    assert.equal(statSync(appimage).mode & 0o777, 0o755);
    // Only the flush before the installation could have committed the delete.
    assert.equal(testbed.flagsOf("INBOX", "Your weekly digest").length, 0, "the delete reached the server");

    await attach(started.pid);
    assert.equal(await inPage(program.driver, `return window.__TARNWICK__.call("app.version");`), NEW_VERSION);
    await page.shown("nav button[aria-current=page]");
    await page.waitFor(async () => (await theme()) === "dark", "dark theme in the new version");
    await openSettings();
    await page.waitFor(async () => (await page.textOf(await updatesSection())).includes(NEW_VERSION), "the new version in the settings");
    assert.equal(feed.state.downloads, 2, "the new version found nothing newer");
    await closeSettings();
  });

  it("installs an update that the start-up check finds, behind the splash, and restarts into it", async () => {
    const next = signedPackage(NEXT_VERSION);
    const release = feed.offer(NEXT_VERSION, next.bytes, next.signature, { hold: true });
    const downloads = feed.state.downloads;
    await quit();
    // The page as the program loaded it: a second load would check and
    // download once more.
    await launch({ load: false });
    const bar = await page.shown("dialog[open] [role=progressbar]");
    await page.waitFor(async () => (await bar.getAttribute("aria-valuenow")) === "50", "half the package received");
    assert.equal(starts().at(-1).version, NEW_VERSION);
    assert.ok(feed.state.downloads > downloads);
    release();

    const started = await restarted(NEXT_VERSION);
    assert.deepEqual(readFileSync(appimage), next.bytes, "the AppImage holds the next version");
    await attach(started.pid);
    assert.equal(await inPage(program.driver, `return window.__TARNWICK__.call("app.version");`), NEXT_VERSION);
    await page.shown("nav button[aria-current=page]");
  });
});
