import { spawn, execSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { Builder } from "selenium-webdriver";
import { inPage, startProgram, PAGE } from "./driver.mjs";
process.env.APPIMAGE = "/tmp/twproto/app.sh";
const { driver, stop } = await startProgram("/tmp/twproto/app.sh");
console.log("version", await inPage(driver, `return window.__TARNWICK__.call("app.version");`));
console.log("kind", await inPage(driver, `return window.__TARNWICK__.call("app.bundle_type");`));
// find program pid
const out = execSync("ps -eo pid,ppid,args").toString();
console.log(out.split("\n").filter((l) => /tarnwick|WebKitWebDriver|app.sh/.test(l)).join("\n"));
const pid = out.split("\n").find((l) => /tarnwick-mail --automation/.test(l)).trim().split(/\s+/)[0];
const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").find((e) => e.startsWith("WEBKIT_INSPECTOR_SERVER"));
console.log(pid, env);
console.log("restart", await inPage(driver, `return window.__TARNWICK__.call("process.restart");`).catch((e) => "err " + e.message));
await new Promise((r) => setTimeout(r, 4000));
console.log(readFileSync("/tmp/twproto/starts.log", "utf8"));
console.log(execSync("ps -eo pid,ppid,args").toString().split("\n").filter((l) => /tarnwick|WebKitWebDriver|app.sh/.test(l)).join("\n"));
try { console.log("old session", await driver.getCurrentUrl()); } catch (e) { console.log("old session err", e.message); }
const addr = env.split("=")[1];
const port2 = 4445;
const d2p = spawn("WebKitWebDriver", [`--port=${port2}`, "--host=127.0.0.1"], { stdio: ["ignore", "inherit", "inherit"] });
await new Promise((r) => setTimeout(r, 1000));
try {
  const d2 = await new Builder().usingServer(`http://127.0.0.1:${port2}`).withCapabilities({ browserName: "tarnwick-mail", "webkitgtk:browserOptions": { targetAddress: addr } }).build();
  console.log("d2 url", await d2.getCurrentUrl());
  await d2.manage().setTimeouts({ script: 15000 });
  console.log("d2 version", await inPage(d2, `return window.__TARNWICK__.call("app.version");`));
  await d2.quit();
} catch (e) { console.log("d2 err", e.message); }
d2p.kill();
await stop().catch((e) => console.log("stop err", e.message));
console.log(execSync("ps -eo pid,ppid,args").toString().split("\n").filter((l) => /tarnwick|WebKitWebDriver|app.sh/.test(l)).join("\n"));
