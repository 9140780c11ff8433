// The desktop shell end to end against the loopback testbed: new mail raises
// a notification, the INBOX unread count reaches the tray, quitting commits
// an operation still inside its undo window, a second start shows the cached
// folders and messages while the server does not answer, and a later launch
// with a mailto: link hands it to the running window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import { inPage, programPids, startProgram } from "./driver.mjs";
import { pageOf, signIn, WAIT } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;

// The INBOX's unseen count as the server has it.
const UNSEEN = String.raw`
import imaplib, json, re, ssl, sys
env = json.loads(sys.argv[1])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
_, data = imap.status("INBOX", "(UNSEEN)")
imap.logout()
print(json.dumps(int(re.search(rb"UNSEEN (\d+)", data[0]).group(1))))
`;

// A step that hangs (a crashed page, a launch that never shows) fails after
// this long, so that the hooks still run: above all the one that lets a
// paused Dovecot go on and stops the testbed.
const STEP = { timeout: 5 * 60_000 };

describe("the desktop shell end to end on the testbed", () => {
  let testbed;
  let data;
  let program;
  let page;
  let dovecotStopped = false;
  let secondLaunch;

  const waitFor = (...args) => page.waitFor(...args);
  const invoke = async (command, args = {}) => {
    const reply = await inPage(page.driver, `return await window.__TARNWICK__.invoke(arguments[0], arguments[1]);`, command, args);
    assert.ok(!reply || !reply.thrown, `${command}: ${JSON.stringify(reply)}`);
    return reply;
  };
  const records = async (kind) => (await invoke("e2e_records")).filter((r) => r.kind === kind).map((r) => r.detail);
  const lastTrayCount = async () => (await records("tray-unread")).at(-1);
  const serverUnseen = () => testbed.python(UNSEEN, {});
  const inboxCount = async () =>
    Number((await page.textOf(await page.$("nav button[aria-current=page]"))).match(/\d+$/)?.[0] ?? 0);
  // The tray, the sidebar and the server agree on the INBOX's unread count.
  const trayFollowsInbox = async (expected) => {
    let seen;
    await waitFor(async () => {
      seen = { tray: await lastTrayCount(), sidebar: await inboxCount(), server: serverUnseen() };
      return seen.tray === expected && seen.sidebar === expected && seen.server === expected;
    }, `tray, sidebar and server at ${expected} unread`).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  };

  const start = async () => {
    program = await startProgram(BINARY);
    page = pageOf(program.driver);
  };
  // After the program has ended by itself the session is gone; the driver
  // process still has to go.
  const stopProgram = async () => {
    if (!program) return;
    const { stop } = program;
    program = undefined;
    try {
      await stop();
    } catch {
      // the session ended with the program
    }
  };
  // The testbed records each server as {pid, start}: Dovecot's is the first.
  const dovecotGroup = () => JSON.parse(readFileSync(path.join(testbed.dir, "state.json"), "utf8")).pids[0].pid;
  const pauseDovecot = (paused) => {
    process.kill(-dovecotGroup(), paused ? "SIGSTOP" : "SIGCONT");
    dovecotStopped = paused;
  };
  // Every Dovecot process (master, login, auth, mail) is in the group.
  const dovecotStates = () => {
    const group = dovecotGroup();
    const states = [];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const [state, , pgid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        if (Number(pgid) === group) states.push(state);
      } catch {
        // gone meanwhile
      }
    }
    return states;
  };

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    testbed = startTestbed();
    data = mkdtempSync(path.join(tmpdir(), "tw-e2e-whole-"));
    process.env.XDG_DATA_HOME = data;
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    await start();
  });

  after(async () => {
    try {
      if (testbed && dovecotStopped) pauseDovecot(false);
      if (secondLaunch && secondLaunch.exitCode === null && secondLaunch.signalCode === null) secondLaunch.kill("SIGKILL");
      await stopProgram();
      // Whatever a failed step left running of the program goes too.
      for (const pid of programPids(BINARY)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      }
    } finally {
      if (testbed) testbed.stop();
      if (data) rmSync(data, { recursive: true, force: true });
    }
  });

  it("hands the INBOX unread count to the tray", STEP, async () => {
    await signIn(page, testbed.env);
    await page.waitForOption("New office layout");
    await trayFollowsInbox(serverUnseen());
  });

  it("announces a message delivered while the window is hidden and counts it on the tray", STEP, async () => {
    const before = serverUnseen();
    // A focused window is not interrupted; a hidden one (closed to the tray) is.
    await invoke("e2e_hide_window");
    testbed.deliver("Arrived behind the window");
    await waitFor(
      async () => (await records("notification")).some((n) => n.body === "Arrived behind the window"),
      "a notification for the new message",
    );
    const notice = (await records("notification")).find((n) => n.body === "Arrived behind the window");
    assert.equal(notice.title, testbed.env.TESTBED_USER2, "the sender, who has no display name");
    assert.equal(notice.desktopEntry, "com.tarnwick.mail");
    await trayFollowsInbox(before + 1);

    await invoke("e2e_tray_menu", { id: "open" });
    await page.openConversation("Arrived behind the window");
    await waitFor(async () => testbed.flagsOf("INBOX", "Arrived behind the window")[0]?.includes("\\Seen"), "seen on the server");
    await trayFollowsInbox(before);
    assert.equal((await records("notification")).filter((n) => n.body === "Arrived behind the window").length, 1);
  });

  it("commits a delete still inside its undo window when the program quits", STEP, async () => {
    const [pid, ...others] = programPids(BINARY);
    assert.equal(others.length, 0, "one program running");
    const reader = await page.openConversation("Your weekly digest");
    let deleteButton;
    for (const b of await reader.findElements(By.css("[role=toolbar] button"))) {
      if ((await b.getAttribute("title") ?? "").match(/\((Entf|Del)\)$/)) deleteButton = b;
    }
    assert.ok(deleteButton, "a delete button in the reader");
    await deleteButton.click();
    await page.waitForNoOption("Your weekly digest");
    // Quit while the undo offer still stands: the move waits for its window.
    await page.shown("[role=status] button:not([aria-label])");
    await invoke("e2e_tray_menu", { id: "quit" });
    await waitFor(async () => !programPids(BINARY).includes(pid), "the program ends", 2 * WAIT);
    await stopProgram();
    assert.equal(testbed.flagsOf("Trash", "Your weekly digest").length, 1, "in Trash on the server");
    assert.equal(testbed.flagsOf("INBOX", "Your weekly digest").length, 0, "gone from the INBOX on the server");
  });

  it("starts again with the cached folders and messages while the server does not answer", STEP, async () => {
    pauseDovecot(true);
    const paused = () => {
      const states = dovecotStates();
      return states.length > 0 && states.every((state) => state === "T");
    };
    await waitFor(async () => paused(), "Dovecot stopped");
    await start();
    await page.shown("nav button[aria-current=page]");
    const folders = await Promise.all((await page.$$("nav button")).map((b) => page.textOf(b)));
    // "Archive" or "Archiv": the page speaks the language of the run's locale.
    assert.ok(folders.some((f) => f.includes("Archiv")), `folders: ${folders.join(", ")}`);
    await page.waitForOption("New office layout");
    await page.waitForOption("Arrived behind the window");
    assert.ok(!(await page.optionTexts()).some((t) => t.includes("Your weekly digest")), "the committed delete is cached");
    assert.ok(paused(), "the server never answered");
    pauseDovecot(false);
  });

  it("hands a mailto: link of a second launch to the running window", STEP, async () => {
    const [first] = programPids(BINARY);
    const second = (secondLaunch = spawn(BINARY, ["mailto:carol@example.com?subject=Handed%20over"], { stdio: ["ignore", "inherit", "inherit"] }));
    const code = await new Promise((resolve, reject) => {
      second.once("error", reject);
      second.once("exit", (status, signal) => resolve(signal ?? status));
    });
    assert.equal(code, 0, "the second launch hands over and ends");
    const subject = await page.shown("dialog[open] #c-subject");
    await waitFor(async () => (await subject.getAttribute("value")) === "Handed over", "the link's subject in the composer");
    const to = await page.driver.findElements(By.xpath("//dialog[@open]//input[@id='c-to']/../span[@title]"));
    assert.deepEqual(await Promise.all(to.map((chip) => chip.getAttribute("title"))), ["carol@example.com"]);
    assert.deepEqual(programPids(BINARY), [first], "still the one program");
  });
});
