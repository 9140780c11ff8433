// Resident memory of the back end (the program's own process, not WebKit's
// web and network processes) with three accounts of 2,000 cached messages
// each, after opening every INBOX in the window, then All inboxes. Not a
// test: it prints figures. Each round starts the program afresh on the same
// data directory and reads VmRSS and VmHWM from /proc/<pid>/status; once the
// program has ended, the bare page runs alone in the same round.
//
// On Linux the program's process is also WebKitGTK's UI process (GTK, the
// web view's host side, the toolkit's graphics), so the same figures are read
// for a bare WebKitGTK page's process (bench/bare_webview) as the floor every
// such process has here; the difference is the back end's own share, taken
// in each round (the two ran one after the other) and then its median.
//
// Beside the memory, the time from the click on All inboxes to the accounts'
// rows, as the driver's polling sees them: what a lower peak must not cost.
//
// With BASELINE (an older end-to-end build of the program) each round also
// starts that build, the two in alternating order, and the per-round
// difference of the two builds' figures is reported beside each one's own.
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import { By } from "selenium-webdriver";
import { startProgram } from "../e2e/driver.mjs";
import { median, prepareCachedData, processFigures, processTree } from "./cached-data.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const BARE = process.env.TARNWICK_BARE_WEBVIEW;
const BASELINE = process.env.BASELINE;
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const ACCOUNTS = 3;
const MESSAGES = 2000;
const WAIT = 120000;
// Milliseconds between a view's rows and the next click (PAUSE=1500 clicks
// as a person would; the default clicks at once, when most work overlaps).
const PAUSE = Number(process.env.PAUSE ?? 0);
const pause = () => new Promise((r) => setTimeout(r, PAUSE));

function programPid() {
  const found = processTree(process.pid)
    .map(processFigures)
    .filter((p) => p && p.name === "tarnwick-mail");
  if (found.length !== 1) throw new Error(`expected one program process, found ${found.length}`);
  return found[0].pid;
}

async function openEveryInbox(driver, accounts) {
  const wait = (condition, message) => driver.wait(condition, WAIT, message);
  const rowsOf = (part) => async () => {
    try {
      const list = await driver.findElement(By.css("[aria-busy]:has(> [role=listbox])"));
      if ((await list.getAttribute("aria-busy")) !== "false") return false;
      const rows = await driver.findElements(By.css("[role=listbox] [role=option]"));
      const ids = await Promise.all(rows.map((r) => r.getAttribute("data-thread-id")));
      return ids.length > 0 && ids.every((id) => id.includes(part));
    } catch {
      return false;
    }
  };
  // The window opens on the account shown last (any one in later rounds).
  await wait(rowsOf("\u0001INBOX\u0001"), "an INBOX at start");
  for (const account of accounts) {
    await pause();
    await driver.findElement(By.css("aside button[aria-haspopup=menu]")).click();
    await wait(async () => {
      for (const item of await driver.findElements(By.css("[role=menuitem]"))) {
        if ((await item.getAttribute("textContent")).includes(account.email)) {
          await item.click();
          return true;
        }
      }
      return false;
    }, `${account.email} in the account menu`);
    await wait(async () => {
      for (const button of await driver.findElements(By.css("nav button"))) {
        const label = (await button.getAttribute("textContent")).replace(/\d+$/, "").trim();
        if (label === "Inbox" || label === "Posteingang") {
          await button.click();
          return true;
        }
      }
      return false;
    }, "the INBOX in the sidebar");
    await wait(rowsOf(`${account.id}\u0001INBOX\u0001`), `the INBOX of ${account.email}`);
  }
  await pause();
  let clicked = 0;
  await wait(async () => {
    for (const button of await driver.findElements(By.css("nav button"))) {
      const label = (await button.getAttribute("textContent")).replace(/\d+$/, "").trim();
      if (label === "All inboxes" || label === "Alle Posteingänge") {
        clicked = performance.now();
        await button.click();
        return true;
      }
    }
    return false;
  }, "All inboxes in the sidebar");
  await wait(async () => {
    const rows = await driver.findElements(By.css("[role=listbox] [role=option]")).catch(() => []);
    const ids = await Promise.all(rows.map((r) => r.getAttribute("data-thread-id").catch(() => "")));
    return new Set(ids.map((id) => id.split("\u0001")[0])).size > 1 && (await rowsOf("")());
  }, "All inboxes listing the accounts");
  // From the click to the accounts' rows, as the driver's polling sees them.
  return performance.now() - clicked;
}

// The bare page's process, 5 s after its first frame.
function bareFloor() {
  return new Promise((resolve, reject) => {
    const child = spawn(BARE, [], { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    let painted = false;
    child.on("error", reject);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (painted || !/^painted /m.test(out)) return;
      painted = true;
      setTimeout(() => {
        const figures = processFigures(child.pid);
        child.once("exit", () => resolve(figures));
        child.kill("SIGTERM");
      }, 5000);
    });
  });
}

if (!BINARY || !BARE) throw new Error("TARNWICK_E2E_BINARY and TARNWICK_BARE_WEBVIEW name the program and the bare page");
const prepared = await prepareCachedData(BINARY, { accounts: ACCOUNTS, messages: MESSAGES });
try {
  const cached = prepared.accounts.map((a) => a.cached).join(", ");
  // Both builds run on the data directory the warm-up left, so each starts as a signed-in user's would.
  const measure = async (binary) => {
    const { driver, stop } = await startProgram(binary);
    try {
      const pid = programPid();
      const rowsAfter = await openEveryInbox(driver, prepared.accounts);
      const opened = processFigures(pid);
      // The refreshes the views started answer in the background; memory is
      // read again once they had time to settle, and the peak then covers them.
      await new Promise((r) => setTimeout(r, 5000));
      return { opened, settled: processFigures(pid), rowsAfter };
    } finally {
      await stop();
    }
  };
  const rounds = [];
  const loads = [loadavg()[0]];
  for (let round = 0; round < ROUNDS; round++) {
    let baseline;
    if (BASELINE && round % 2 === 0) baseline = await measure(BASELINE);
    const current = await measure(BINARY);
    if (BASELINE && round % 2 === 1) baseline = await measure(BASELINE);
    // The floor is measured with the program gone, so the two never share the machine.
    rounds.push({ ...current, baseline, floor: await bareFloor() });
    loads.push(loadavg()[0]);
  }
  const mb = (xs) => `${(median(xs) / 1e6).toFixed(1)} MB (min ${(Math.min(...xs) / 1e6).toFixed(1)}, max ${(Math.max(...xs) / 1e6).toFixed(1)})`;
  console.log(`back-end memory: ${ACCOUNTS} accounts, cached INBOX messages ${cached}; ${ROUNDS} program starts${BASELINE ? " of each build" : ""}`);
  if (PAUSE) console.log(`${PAUSE} ms between a view's rows and the next click`);
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  console.log(`after every INBOX and All inboxes opened: VmRSS ${mb(rounds.map((r) => r.opened.rss))}`);
  console.log(`5 s later: VmRSS ${mb(rounds.map((r) => r.settled.rss))}; VmHWM (peak) ${mb(rounds.map((r) => r.settled.hwm))}`);
  console.log(`  of which anonymous (private) ${mb(rounds.map((r) => r.settled.anon))}, mapped files ${mb(rounds.map((r) => r.settled.file))}`);
  console.log(`bare WebKitGTK page's process: VmRSS ${mb(rounds.map((r) => r.floor.rss))}; VmHWM ${mb(rounds.map((r) => r.floor.hwm))}`);
  console.log(`  of which anonymous ${mb(rounds.map((r) => r.floor.anon))}, mapped files ${mb(rounds.map((r) => r.floor.file))}`);
  console.log(`program minus bare page, per round: VmHWM (peak) ${mb(rounds.map((r) => r.settled.hwm - r.floor.hwm))}`);
  console.log(`  VmRSS settled ${mb(rounds.map((r) => r.settled.rss - r.floor.rss))}; anonymous ${mb(rounds.map((r) => r.settled.anon - r.floor.anon))}`);
  const ms = (xs) => `${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
  console.log(`All inboxes: click to the accounts' rows ${ms(rounds.map((r) => r.rowsAfter))}`);
  if (BASELINE) {
    console.log(`  baseline ${ms(rounds.map((r) => r.baseline.rowsAfter))}; program minus baseline, per round ${ms(rounds.map((r) => r.rowsAfter - r.baseline.rowsAfter))}`);
    console.log(`baseline minus bare page, per round: VmHWM (peak) ${mb(rounds.map((r) => r.baseline.settled.hwm - r.floor.hwm))}`);
    console.log(`  VmRSS settled ${mb(rounds.map((r) => r.baseline.settled.rss - r.floor.rss))}; anonymous ${mb(rounds.map((r) => r.baseline.settled.anon - r.floor.anon))}`);
    console.log(`program minus baseline, per round: VmHWM (peak) ${mb(rounds.map((r) => r.settled.hwm - r.baseline.settled.hwm))}; VmRSS settled ${mb(rounds.map((r) => r.settled.rss - r.baseline.settled.rss))}`);
  }
  console.log(`goal: peak under 40 MB above the bare page`);
} finally {
  prepared.stop();
}
