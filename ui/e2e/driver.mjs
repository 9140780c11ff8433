// Starting the test build of the program under WebKitWebDriver, shared by the
// end-to-end tests and the interface benchmarks.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, realpathSync } from "node:fs";
import net from "node:net";
import { Builder } from "selenium-webdriver";

export const PAGE = "tarnwick://localhost/index.html";

// WebKitWebDriver waits without end for a program that crashed while it
// started; the launch gives up after this instead, so the test fails.
const LAUNCH_LIMIT_MS = 60000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, driverProcess) {
  for (let i = 0; i < 200; i++) {
    if (driverProcess.exitCode !== null) throw new Error("WebKitWebDriver ended early");
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start");
}

// `promise`, or an error with `message` once `ms` have passed.
function within(promise, ms, message) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// The processes below `root`, by parent links in /proc.
function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  for (let queue = [root]; queue.length > 0; ) {
    const next = children.get(queue.shift()) ?? [];
    found.push(...next);
    queue.push(...next);
  }
  return found;
}

// Runs an async function in the page; its result (or error text) comes back.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then(done, (e) => done({ thrown: String(e && e.message !== undefined ? e.message : e) }));`,
    ...args,
  );
}


/**
 * Starts WebKitWebDriver and the program at the page; stop() ends both. With
 * `attach` ("host:port", the program's WEBKIT_INSPECTOR_SERVER) the driver
 * connects to a program that is running already, such as one that restarted
 * itself, instead of starting one; stop() then leaves the program running.
 * With `load` false the driver takes the page as the program loaded it,
 * without loading it again.
 */
export async function startProgram(binary, { attach, load = true } = {}) {
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    stdio: ["ignore", "inherit", "inherit"],
  });
  let driver;
  const stop = async () => {
    try {
      // A page that crashed can leave the session without an answer: the
      // driver goes after a while regardless.
      if (driver) await within(driver.quit(), 15000, "the WebDriver session did not end");
    } finally {
      driverProcess.kill("SIGTERM");
    }
  };
  const launch = async () => {
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url, driverProcess);
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: "tarnwick-mail",
        "webkitgtk:browserOptions": attach ? { targetAddress: attach } : { binary, args: ["--automation"] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 15000 });
    if (load) await driver.get(PAGE);
  };
  try {
    await within(launch(), LAUNCH_LIMIT_MS, `the program did not come up within ${LAUNCH_LIMIT_MS / 1000} s`);
    return { driver, stop };
  } catch (e) {
    // A launch that hung rather than crashed leaves its program behind the
    // driver; it goes too, so the next launch on the bus is not handed to it.
    const left = attach ? [] : descendants(driverProcess.pid);
    await stop().catch(() => {});
    for (const pid of left) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already ended
      }
    }
    throw e;
  }
}

/** The running processes of `binary` (a first launch and any later one), by their executable. */
export function programPids(binary) {
  const executable = realpathSync(binary);
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== executable) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // A process that has ended but is not reaped yet counts as ended.
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}
