// The first seconds of a start: a start whose folders have no cache (the
// account is set up, its password is in the keyring, but the program's cache
// folder is gone), a start with everything cached, and a bare WebKitGTK page,
// alternating round by round in one run. Not a test: it prints figures.
//
// The programs are started directly (no WebDriver), each on a display of its
// own whose screen is read every 25 ms: when it first shows the window (its
// background), a line of text (content) and the list's rows (a column of at
// least 16 lines). Beside them, the program's end-to-end build reports, for
// each selector of TARNWICK_E2E_PAINT_PROBE, the moment the page has painted
// its first frame with a matching element: the first view of any kind, the
// main view's frame (the sidebar beside the list in its loading state) and
// the list's rows; and the moment its window mapped. The screen shows a
// frame later than the page reports it. Wall time runs from just before the
// spawn.
// After the rounds, each program is left idle and the proportional memory
// (PSS) of every process of its tree is read from /proc.
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { endProcessTree, median, prepareCachedData, processFigures, processTree, pssOf } from "./cached-data.mjs";
import { onDisplay, watchScreen } from "./screen.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const BARE = process.env.TARNWICK_BARE_WEBVIEW;
// Optionally a second build of the program (say, before a change), measured in the same rounds.
const BEFORE = process.env.TARNWICK_E2E_BINARY_BEFORE;
const ROUNDS = Number(process.env.ROUNDS ?? 7);
const MESSAGES = Number(process.env.MESSAGES ?? 2000);
const ARCHIVE = Number(process.env.ARCHIVE ?? 300);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 15);

// The first view of any kind; the main view's frame (the list's body in its loading state, which
// the view draws together with the sidebar); the list's rows.
const PROBES = {
  view: "#root > *",
  frame: "section[aria-label] [aria-busy=true]",
  rows: "[role=listbox] [role=option]",
};

// `wanted`: the marks to wait for, by name; `seen`: further marks taken when they come.
// `screenMark`: the mark on the screen to wait for as well ("rows", or "content" for the bare page).
function runProgram(command, env, wanted, screenMark, opts) {
  return onDisplay("tw-first-", ({ display, frame }) =>
    runOnDisplay(command, { ...env, DISPLAY: display }, frame, wanted, screenMark, opts));
}

function runOnDisplay(command, env, frame, wanted, screenMark, { idle = 0, seen = {} } = {}) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, [], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
    const screen = watchScreen(frame, Number(started) / 1e9, { onMark: () => check() });
    const marks = {};
    let out = "";
    let done = false;
    let figures = null;
    const timer = setTimeout(() => finish(new Error(`${command}: not every mark within 60 s`)), 60000);
    const finish = async (error) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      screen.stop();
      let memory = null;
      if (!error && idle > 0) {
        await new Promise((r) => setTimeout(r, idle * 1000));
        memory = processTree(child.pid).map(pssOf).filter(Boolean);
      }
      await endProcessTree(child);
      if (error) reject(error);
      else resolve({ ...figures, marks, screen: screen.marks, memory });
    };
    child.on("exit", () => finish(new Error(`${command} ended before every mark`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      for (const m of out.matchAll(/^mapped (\d+) ([\d.]+)$/gm)) {
        if (marks.mapped !== undefined) continue;
        marks.mapped = Number(BigInt(m[1]) - started) / 1e9;
      }
      for (const m of out.matchAll(/^painted (\d+) (.*)$/gm)) {
        const page = JSON.parse(m[2]);
        const all = { ...seen, ...wanted };
        const name = page.selector === undefined ? "painted" : Object.keys(all).find((k) => all[k] === page.selector);
        if (name && marks[name] === undefined) marks[name] = Number(BigInt(m[1]) - started) / 1e9;
      }
      out = out.slice(out.lastIndexOf("\n") + 1);
      check();
    });
    // Done once the page has reported every wanted mark and the screen shows the last.
    function check() {
      const names = Object.keys(wanted).length ? Object.keys(wanted) : ["painted"];
      if (!names.every((n) => marks[n] !== undefined) || screen.marks[screenMark] === undefined || figures) return;
      const processes = processTree(child.pid).map(processFigures).filter(Boolean);
      figures = { cpu: processes.reduce((s, p) => s + p.cpu, 0), hwm: processes.reduce((s, p) => s + p.hwm, 0) };
      finish(null);
    }
  });
}

if (!BINARY || !BARE) throw new Error("TARNWICK_E2E_BINARY and TARNWICK_BARE_WEBVIEW name the two programs");
const prepared = await prepareCachedData(BINARY, { accounts: 1, messages: MESSAGES, folders: { Archive: ARCHIVE } });
const scratch = mkdtempSync(path.join(tmpdir(), "tw-bench-first-"));
try {
  const env = { SSL_CERT_FILE: prepared.env.TESTBED_CA_FILE };
  // Each start without cache gets a fresh copy of the data folder without the program's cache:
  // the run before it filled one.
  const uncached = () => {
    const data = path.join(scratch, "data");
    rmSync(data, { recursive: true, force: true });
    cpSync(prepared.data, data, { recursive: true });
    rmSync(path.join(data, "com.tarnwick.mail", "cache"), { recursive: true, force: true });
    return data;
  };
  const probe = (names) => Object.fromEntries(names.map((n) => [n, PROBES[n]]));
  const probeEnv = (names) => Object.values(probe(names)).join("\n");
  const cachedStart = (binary) => (opts) =>
    runProgram(binary, { ...env, XDG_DATA_HOME: prepared.data, TARNWICK_E2E_PAINT_PROBE: probeEnv(["view", "rows"]) },
      probe(["view", "rows"]), "rows", opts);
  const uncachedStart = (binary) => (opts) =>
    runProgram(binary, { ...env, XDG_DATA_HOME: uncached(), TARNWICK_E2E_PAINT_PROBE: probeEnv(["view", "frame", "rows"]) },
      // The list's loading state shows only when its rows were not in yet at the first frame.
      probe(["view", "rows"]), "rows", { ...opts, seen: probe(["frame"]) });
  const programs = {
    bare: (opts) => runProgram(BARE, {}, {}, "content", opts),
    cached: cachedStart(BINARY),
    uncached: uncachedStart(BINARY),
    ...(BEFORE ? { cachedBefore: cachedStart(BEFORE), uncachedBefore: uncachedStart(BEFORE) } : {}),
  };
  // One unmeasured start each: the first start of either reads its files from disk.
  for (const run of Object.values(programs)) await run();
  const samples = Object.fromEntries(Object.keys(programs).map((k) => [k, []]));
  const loads = [loadavg()[0]];
  for (let round = 0; round < ROUNDS; round++) {
    // Every other round runs them in the reverse order, so that no program always follows the same one.
    const order = Object.entries(programs);
    if (round % 2 === 1) order.reverse();
    for (const [name, run] of order) samples[name].push(await run());
    loads.push(loadavg()[0]);
  }
  const ms = (x) => `${(x * 1000).toFixed(0)} ms`;
  const spread = (all) => {
    const xs = all.filter((x) => x !== undefined && !Number.isNaN(x));
    return xs.length === 0 ? "—" : `${ms(median(xs))} (min ${ms(Math.min(...xs))}, max ${ms(Math.max(...xs))}, n ${xs.length})`;
  };
  const ratio = (xs) => `${median(xs).toFixed(2)}x (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)})`;
  console.log(`first seconds of a start, ${ROUNDS} rounds, alternating; INBOX ${MESSAGES} + Archive ${ARCHIVE} on the loopback testbed`);
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  const p95 = (xs) => [...xs].sort((x, y) => x - y)[Math.max(0, Math.ceil(xs.length * 0.95) - 1)];
  // On the screen: the bare page's one line, the program's rows.
  const bare = samples.bare.map((r) => r.screen.content);
  console.log(`bare page on screen: ${spread(bare)} (its report: ${spread(samples.bare.map((r) => r.marks.painted))}); CPU of the tree ${ms(median(samples.bare.map((r) => r.cpu)))}`);
  const names = Object.keys(programs).filter((n) => n !== "bare");
  for (const name of names) {
    const runs = samples[name];
    console.log(`${name}:`);
    for (const mark of ["mapped", "content", "rows"]) console.log(`  screen: ${mark.padEnd(8)} ${spread(runs.map((r) => r.screen[mark]))}`);
    for (const mark of new Set(runs.flatMap((r) => Object.keys(r.marks)))) console.log(`  page's report: ${mark} ${spread(runs.map((r) => r.marks[mark]))}`);
    console.log(`  screen later than the page's report of the rows by ${spread(runs.map((r) => r.screen.rows - r.marks.rows))}`);
    // How long the window shows nothing but its background.
    const empty = runs.map((r) => r.screen.content - r.screen.mapped);
    console.log(`  window on screen to a frame with content: ${spread(empty)}, p95 ${ms(p95(empty))} (goal at most 300 ms)`);
    console.log(`  CPU of the tree to the rows ${ms(median(runs.map((r) => r.cpu)))}; peak RSS of the tree ${(median(runs.map((r) => r.hwm)) / 1e6).toFixed(0)} MB`);
  }
  const perRound = (f) => samples.bare.map((_, i) => f(i));
  const rows = (name, i) => samples[name][i].screen.rows;
  console.log("medians of per-round ratios, on the screen:");
  console.log(`  cached rows / bare page: ${ratio(perRound((i) => rows("cached", i) / bare[i]))}`);
  console.log(`  uncached rows / cached rows: ${ratio(perRound((i) => rows("uncached", i) / rows("cached", i)))} (goal at most 1.2x)`);
  console.log(`  uncached first content / cached rows: ${ratio(perRound((i) => samples.uncached[i].screen.content / rows("cached", i)))}`);
  if (BEFORE) {
    console.log(`  before: cached rows / bare page: ${ratio(perRound((i) => rows("cachedBefore", i) / bare[i]))}`);
    console.log(`  before: uncached rows / cached rows: ${ratio(perRound((i) => rows("uncachedBefore", i) / rows("cachedBefore", i)))}`);
    console.log(`  cached rows, now / before: ${ratio(perRound((i) => rows("cached", i) / rows("cachedBefore", i)))}`);
    console.log(`  uncached rows, now / before: ${ratio(perRound((i) => rows("uncached", i) / rows("uncachedBefore", i)))}`);
  }

  // Memory at idle, each program once more, left alone after its last mark.
  // The start without cache holds the newest 50 messages instead of 2,000: the difference is what
  // the list's data costs.
  for (const name of ["bare", "cached", "uncached", ...(BEFORE ? ["cachedBefore"] : [])]) {
    const { memory } = await programs[name]({ idle: IDLE_SECONDS });
    const total = memory.reduce((s, p) => s + p.pss, 0);
    console.log(`${name}: PSS of the tree ${IDLE_SECONDS} s after its last mark: ${(total / 1e6).toFixed(1)} MB`);
    for (const p of memory) {
      console.log(`  ${p.name.padEnd(18)} ${(p.pss / 1e6).toFixed(1).padStart(6)} MB (anonymous ${(p.anon / 1e6).toFixed(1)}, files ${(p.file / 1e6).toFixed(1)})`);
    }
  }
} finally {
  prepared.stop();
  rmSync(prepared.data, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
}
