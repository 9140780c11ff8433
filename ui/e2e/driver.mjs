// Starting the test build of the program under WebKitWebDriver, shared by the
// end-to-end tests and the interface benchmarks.
import { spawn } from "node:child_process";
import net from "node:net";
import { Builder } from "selenium-webdriver";

export const PAGE = "tarnwick://localhost/index.html";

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
      if (driver) {
        let timer;
        const unanswered = new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error("the WebDriver session did not end")), 15000);
        });
        await Promise.race([driver.quit(), unanswered]).finally(() => clearTimeout(timer));
      }
    } finally {
      driverProcess.kill("SIGTERM");
    }
  };
  try {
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
    return { driver, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
