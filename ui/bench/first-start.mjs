// The first seconds of a start: a start whose folders have no cache (the
// account is set up, its password is in the keyring, but the program's cache
// folder is gone), a start with everything cached, and a bare WebKitGTK page,
// alternating round by round in one run. Not a test: it prints figures.
//
// The programs are started directly (no WebDriver). The program's end-to-end
// build reports, for each selector of TARNWICK_E2E_PAINT_PROBE, the moment
// its first frame with a matching element is on screen: the first view of any
// kind, the main view's frame (the sidebar beside the list in its loading
// state) and the list's rows; and the moment its window mapped. Wall time
// runs from just before the spawn.
// After the rounds, each program is left idle and the proportional memory
// (PSS) of every process of its tree is read from /proc.
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { median, prepareCachedData, processFigures, processTree, pssOf } from "./cached-data.mjs";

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
function runProgram(command, env, wanted, { idle = 0, seen = {} } = {}) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, [], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
    const marks = {};
    const afterMap = {};
    let mappedWall = NaN;
    let out = "";
    let done = false;
    let figures = null;
    const timer = setTimeout(() => finish(new Error(`${command}: not every mark within 60 s`)), 60000);
    const finish = async (error) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      let memory = null;
      if (!error && idle > 0) {
        await new Promise((r) => setTimeout(r, idle * 1000));
        memory = processTree(child.pid).map(pssOf).filter(Boolean);
      }
      const tree = processTree(child.pid);
      child.kill("SIGTERM");
      for (let i = 0; i < 200 && tree.some((pid) => existsSync(`/proc/${pid}`)); i++) {
        await new Promise((r) => setTimeout(r, 25));
      }
      for (const pid of tree.filter((p) => existsSync(`/proc/${p}`))) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already ended
        }
      }
      if (error) reject(error);
      else resolve({ ...figures, marks, afterMap, memory });
    };
    child.on("exit", () => finish(new Error(`${command} ended before every mark`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      for (const m of out.matchAll(/^mapped (\d+) ([\d.]+)$/gm)) {
        if (marks.mapped !== undefined) continue;
        marks.mapped = Number(BigInt(m[1]) - started) / 1e9;
        mappedWall = Number(m[2]);
      }
      for (const m of out.matchAll(/^painted (\d+) (.*)$/gm)) {
        const page = JSON.parse(m[2]);
        const all = { ...seen, ...wanted };
        const name = page.selector === undefined ? "painted" : Object.keys(all).find((k) => all[k] === page.selector);
        if (name && marks[name] === undefined) {
          marks[name] = Number(BigInt(m[1]) - started) / 1e9;
          // The page's own moment of the frame, which its report reaches this process after.
          if (name !== "painted") afterMap[name] = (page.origin + page.painted - mappedWall) / 1000;
        }
      }
      out = out.slice(out.lastIndexOf("\n") + 1);
      const names = Object.keys(wanted).length ? Object.keys(wanted) : ["painted"];
      if (!names.every((n) => marks[n] !== undefined) || figures) return;
      const processes = processTree(child.pid).map(processFigures).filter(Boolean);
      figures = { cpu: processes.reduce((s, p) => s + p.cpu, 0), hwm: processes.reduce((s, p) => s + p.hwm, 0) };
      finish(null);
    });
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
      probe(["view", "rows"]), opts);
  const uncachedStart = (binary) => (opts) =>
    runProgram(binary, { ...env, XDG_DATA_HOME: uncached(), TARNWICK_E2E_PAINT_PROBE: probeEnv(["view", "frame", "rows"]) },
      // The list's loading state shows only when its rows were not in yet at the first frame.
      probe(["view", "rows"]), { ...opts, seen: probe(["frame"]) });
  const programs = {
    bare: (opts) => runProgram(BARE, {}, {}, opts),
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
  const bare = samples.bare.map((r) => r.marks.painted);
  console.log(`bare page painted: ${spread(bare)}; CPU of the tree ${ms(median(samples.bare.map((r) => r.cpu)))}`);
  for (const name of Object.keys(programs).filter((n) => n !== "bare")) {
    const runs = samples[name];
    console.log(`${name}:`);
    for (const mark of new Set(runs.flatMap((r) => Object.keys(r.marks)))) console.log(`  ${mark} painted: ${spread(runs.map((r) => r.marks[mark]))}`);
    console.log(`  CPU of the tree to the rows ${ms(median(runs.map((r) => r.cpu)))}; peak RSS of the tree ${(median(runs.map((r) => r.hwm)) / 1e6).toFixed(0)} MB`);
  }
  const perRound = (f) => samples.bare.map((_, i) => f(i));
  console.log("medians of per-round ratios:");
  console.log(`  cached rows / bare page: ${ratio(perRound((i) => samples.cached[i].marks.rows / bare[i]))}`);
  console.log(`  uncached rows / cached rows: ${ratio(perRound((i) => samples.uncached[i].marks.rows / samples.cached[i].marks.rows))} (goal at most 1.2x)`);
  // The main view's frame, or its rows when they were in at its first frame.
  const frameOf = (r) => r.marks.frame ?? r.marks.rows;
  console.log(`  uncached frame / cached rows: ${ratio(perRound((i) => frameOf(samples.uncached[i]) / samples.cached[i].marks.rows))}`);
  console.log(`  uncached: frame after the first view ${spread(samples.uncached.map((r) => frameOf(r) - r.marks.view))}`);
  // How long the window shows nothing but its background: from its map on the display to the
  // first frame of any view, and to the main view's frame.
  for (const name of ["uncached", "cached", ...(BEFORE ? ["uncachedBefore", "cachedBefore"] : [])]) {
    const runs = samples[name];
    console.log(`  ${name}: first view on screen after the window mapped ${spread(runs.map((r) => r.afterMap.view))}`);
  }
  if (BEFORE) {
    const before = samples.cachedBefore, uncachedBefore = samples.uncachedBefore;
    console.log(`  before: cached rows / bare page: ${ratio(perRound((i) => before[i].marks.rows / bare[i]))}`);
    console.log(`  before: uncached rows / cached rows: ${ratio(perRound((i) => uncachedBefore[i].marks.rows / before[i].marks.rows))}`);
    console.log(`  cached rows, now / before: ${ratio(perRound((i) => samples.cached[i].marks.rows / before[i].marks.rows))}`);
    console.log(`  uncached rows, now / before: ${ratio(perRound((i) => samples.uncached[i].marks.rows / uncachedBefore[i].marks.rows))}`);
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
