// What the program costs while nothing changes, on both drawing paths
// (TARNWICK_DRAWING=cpu and gpu) in alternating sessions: the CPU of the web
// process and of the whole process tree over SECONDS (default 60) in each of
// these states, with INBOX of 2,000 cached messages on screen:
//   list      the main view, nothing focused
//   pointer   from 3 s after the pointer crossed the message list
//   search    the caret in the search field
//   settings  the caret in a field of the settings dialog
//   composer  the caret in the composer's subject
// Not a test: it prints figures. The pointer is moved with xdotool on the
// display, as a user's would; the rest goes through WebDriver.
import { execFileSync } from "node:child_process";
import { loadavg } from "node:os";
import { By, Key, until } from "selenium-webdriver";
import { inPage, startProgram } from "../e2e/driver.mjs";
import { median, prepareCachedData, processFigures, processTree } from "./cached-data.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const SECONDS = Number(process.env.SECONDS_PER_STATE ?? 60);
const ROUNDS = Number(process.env.ROUNDS ?? 1);
const MESSAGES = 2000;
const PATHS = (process.env.PATHS ?? "cpu,gpu").split(",");
const SETTINGS = "aside button[aria-label=Settings], aside button[aria-label=Einstellungen]";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function programProcesses() {
  const tree = processTree(process.pid).map(processFigures).filter(Boolean);
  const web = tree.filter((p) => p.name.startsWith("WebKitWebProc"));
  if (web.length !== 1) throw new Error(`expected one web process, found ${web.length}`);
  const program = tree.find((p) => p.name.startsWith("tarnwick"));
  // The program and what it started; the driver and this script are not counted.
  return processTree(program.pid);
}

// CPU seconds over SECONDS of the web process and of the program's whole tree.
async function measure(pids) {
  const cpu = () => {
    const figures = pids.map(processFigures).filter(Boolean);
    return { web: figures.find((p) => p.name.startsWith("WebKitWebProc"))?.cpu ?? 0, tree: figures.reduce((s, p) => s + p.cpu, 0) };
  };
  const before = cpu();
  await sleep(SECONDS * 1000);
  const after = cpu();
  return { web: (after.web - before.web) / SECONDS, tree: (after.tree - before.tree) / SECONDS };
}

// The pointer across the message list and out again, by the display's own pointer.
async function crossList(driver) {
  const rect = await inPage(driver, `const r = document.querySelector("[role=listbox]").getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: Math.min(r.height, window.innerHeight - r.top) };`);
  const windowId = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "Tarnwick"], { encoding: "utf8" }).trim().split("\n")[0];
  const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", windowId], { encoding: "utf8" });
  const at = (key) => Number(geometry.match(new RegExp(`^${key}=(\\d+)`, "m"))[1]);
  const [x0, y0] = [at("X"), at("Y")];
  for (let i = 0; i <= 20; i++) {
    const x = x0 + rect.x + (rect.w * i) / 20;
    const y = y0 + rect.y + rect.h * (0.2 + (0.6 * i) / 20);
    execFileSync("xdotool", ["mousemove", String(Math.round(x)), String(Math.round(y))]);
    await sleep(30);
  }
  // Out over the sidebar, where nothing scrolls.
  execFileSync("xdotool", ["mousemove", String(x0 + 40), String(y0 + 40)]);
}

async function session(drawing) {
  process.env.TARNWICK_DRAWING = drawing;
  const { driver, stop } = await startProgram(BINARY);
  try {
    const $ = (css) => driver.findElement(By.css(css));
    await driver.wait(until.elementLocated(By.css("[role=listbox] [role=option]")), 30000);
    const pids = programProcesses();
    const figures = {};
    const settle = () => sleep(2000);

    await inPage(driver, "document.activeElement?.blur();");
    await settle();
    figures.list = await measure(pids);

    await crossList(driver);
    await sleep(3000);
    figures.pointer = await measure(pids);

    await $("[role=search] input").click();
    await settle();
    figures.search = await measure(pids);
    await $("[role=search] input").sendKeys(Key.ESCAPE);

    await $(SETTINGS).click();
    // The account tab, the second of the dialog's own navigation, holds text fields.
    await driver.wait(until.elementLocated(By.css("dialog[open] nav button")), 10000);
    await (await driver.findElements(By.css("dialog[open] nav button")))[1].click();
    const field = await driver.wait(until.elementLocated(By.css("dialog[open] input.input")), 10000);
    await field.click();
    await settle();
    figures.settings = await measure(pids);
    await field.sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css("dialog[open]"))).length === 0, 10000);

    await $("aside button.btn-primary").click();
    const subject = await driver.wait(until.elementLocated(By.css("dialog[open] #c-subject")), 10000);
    await subject.click();
    await settle();
    figures.composer = await measure(pids);
    return figures;
  } finally {
    await stop();
  }
}

if (!BINARY) throw new Error("TARNWICK_E2E_BINARY names the program's end-to-end build");
const prepared = await prepareCachedData(BINARY, { accounts: 1, messages: MESSAGES });
try {
  const samples = Object.fromEntries(PATHS.map((p) => [p, []]));
  const loads = [loadavg()[0]];
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? PATHS : [...PATHS].reverse();
    for (const drawing of order) samples[drawing].push(await session(drawing));
    loads.push(loadavg()[0]);
  }
  const pct = (x) => `${(x * 100).toFixed(2)} %`;
  console.log(`idle states, ${SECONDS} s each, ${ROUNDS} round(s) per drawing path, alternating; INBOX of ${MESSAGES} cached messages`);
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  console.log("share of one core (median over rounds): web process; whole tree (goals: caret under 2 %, pointer under 1 % for the web process)");
  for (const state of ["list", "pointer", "search", "settings", "composer"]) {
    const cells = PATHS.map((p) => {
      const runs = samples[p].map((r) => r[state]);
      return `${p}: ${pct(median(runs.map((r) => r.web)))}; ${pct(median(runs.map((r) => r.tree)))}`;
    });
    if (PATHS.length === 2) {
      const ratios = samples[PATHS[0]].map((r, i) => r[state].web / samples[PATHS[1]][i][state].web);
      cells.push(`web ${PATHS[0]} / ${PATHS[1]} per round: median ${median(ratios).toFixed(2)}x`);
    }
    console.log(`  ${state.padEnd(9)} ${cells.join("   ")}`);
  }
} finally {
  prepared.stop();
}
