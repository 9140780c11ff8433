// Start to the main view with cached folders and lists, against a bare
// WebKitGTK page, in the same run and alternating run by run. Not a test: it
// prints figures.
//
// Both programs are started directly (no WebDriver), each on a display of its
// own whose screen is read every 25 ms. Wall time runs from just before the
// process is spawned to the first frame on the screen with the rows of the
// message list (a column of at least 16 lines of text), for the bare page to
// the first with its one line of text. Beside it: the page's own report
// ("painted <CLOCK_MONOTONIC ns>" once it has painted the frame: the program's
// end-to-end build with TARNWICK_E2E_PAINT_PROBE, the bare page always),
// which the screen shows later. CPU time and peak RSS are read from /proc
// when the screen shows the rows, over the whole process tree (the program
// or the bare launcher, WebKit's web and network processes, the sandbox's
// helpers); the program's own process is shown apart. The process tree is
// stopped before the next run starts.
// TARNWICK_BASELINE_BINARY (an older end-to-end build) runs in every round too,
// on the same data, and is given beside as "baseline".
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { loadavg } from "node:os";
import { endProcessTree, median, prepareCachedData, processFigures, processTree } from "./cached-data.mjs";
import { onDisplay, watchScreen } from "./screen.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const BARE = process.env.TARNWICK_BARE_WEBVIEW;
const BASELINE = process.env.TARNWICK_BASELINE_BINARY;
const ROUNDS = Number(process.env.ROUNDS ?? 9);
const MESSAGES = Number(process.env.MESSAGES ?? 2000);
const ROWS = "[role=listbox] [role=option]";
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.max(0, Math.ceil(xs.length * 0.95) - 1)];

// Each start gets a display of its own, whose screen is read every 25 ms from the spawn on.
// `screenMark`: the screen's mark the start waits for ("rows" for the program, "content" for
// the bare page's one line).
function startAndMeasure(command, env, screenMark) {
  return onDisplay("tw-start-", ({ display, frame }) =>
    new Promise((resolve, reject) => {
      const startedEpoch = Date.now();
      const started = process.hrtime.bigint();
      const child = spawn(command, [], { env: { ...process.env, ...env, DISPLAY: display }, stdio: ["ignore", "pipe", "ignore"] });
      let out = "";
      let done = false;
      let page = null;
      let onScreen = null;
      const screen = watchScreen(frame, Number(started) / 1e9, {
        onMark: (name, t) => {
          if (name !== screenMark) return;
          // The CPU and memory the user's wait cost, read when the screen shows it.
          onScreen = { t, processes: processTree(child.pid).map(processFigures).filter(Boolean) };
          settle();
        },
      });
      const timer = setTimeout(() => finish(new Error(`${command}: nothing on screen within 60 s`)), 60000);
      const finish = async (error, figures) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        screen.stop();
        await endProcessTree(child);
        if (error) reject(error);
        else resolve(figures);
      };
      // Both the page's report and the screen are in.
      const settle = () => {
        if (!page || !onScreen) return;
        const { processes } = onScreen;
        const own = processes[0];
        finish(null, {
          wall: onScreen.t,
          reported: page.at,
          mapped: screen.marks.mapped,
          content: screen.marks.content,
          cpu: processes.reduce((s, p) => s + p.cpu, 0),
          hwm: processes.reduce((s, p) => s + p.hwm, 0),
          ownCpu: own.cpu,
          ownHwm: own.hwm,
          processes: processes.length,
          // Where the time goes, in seconds: to the page's navigation start
          // (process, toolkit, web process), to the page's files received, to
          // DOMContentLoaded, to the element in the document, to its frame painted.
          toNavigation: (page.timings.origin - startedEpoch) / 1000,
          toFiles: Math.max(page.timings.responseEnd ?? 0, page.timings.resourcesEnd ?? 0) / 1000,
          toLoaded: (page.timings.domContentLoaded ?? 0) / 1000,
          toElement: page.timings.found / 1000,
          toPainted: page.timings.painted / 1000,
          toRaf: (page.timings.raf ?? 0) / 1000,
        });
      };
      child.on("exit", () => finish(new Error(`${command} ended before its rows were on screen`)));
      child.stdout.on("data", (chunk) => {
        out += chunk;
        const m = out.match(/^painted (\d+) (.*)$/m);
        if (!m || page) return;
        page = { at: Number(BigInt(m[1]) - started) / 1e9, timings: JSON.parse(m[2]) };
        settle();
      });
    }),
  );
}

if (!BINARY || !BARE) throw new Error("TARNWICK_E2E_BINARY and TARNWICK_BARE_WEBVIEW name the two programs");
const prepared = await prepareCachedData(BINARY, { accounts: 1, messages: MESSAGES });
try {
  const data = prepared.data;
  const program = (binary) => () =>
    startAndMeasure(binary, { XDG_DATA_HOME: data, SSL_CERT_FILE: prepared.env.TESTBED_CA_FILE, TARNWICK_E2E_PAINT_PROBE: ROWS }, "rows");
  const programs = { bare: () => startAndMeasure(BARE, {}, "content"), tarnwick: program(BINARY) };
  if (BASELINE) programs.baseline = program(BASELINE);
  // One unmeasured start each: the first start of either reads its files from disk.
  for (const run of Object.values(programs)) await run();
  const samples = Object.fromEntries(Object.keys(programs).map((name) => [name, []]));
  const loads = [loadavg()[0]];
  for (let round = 0; round < ROUNDS; round++) {
    // Every other round in the reverse order, so that no program always follows the same one.
    const order = Object.entries(programs);
    if (round % 2 === 1) order.reverse();
    for (const [name, run] of order) samples[name].push(await run());
    loads.push(loadavg()[0]);
  }
  const fmt = (xs, unit, scale, digits = 0) =>
    `${(median(xs) * scale).toFixed(digits)} ${unit} (min ${(Math.min(...xs) * scale).toFixed(digits)}, max ${(Math.max(...xs) * scale).toFixed(digits)})`;
  console.log(`start to the main view's rows on screen, ${ROUNDS} runs each, alternating; INBOX of ${prepared.accounts[0].cached} cached messages`);
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  for (const [name, runs] of Object.entries(samples)) {
    console.log(`${name}:`);
    console.log(`  wall, on screen: ${fmt(runs.map((r) => r.wall), "ms", 1000)}`);
    console.log(`  wall, the page's report: ${fmt(runs.map((r) => r.reported), "ms", 1000)}; screen later by ${fmt(runs.map((r) => r.wall - r.reported), "ms", 1000)}`);
    const empty = runs.map((r) => r.content - r.mapped);
    console.log(`  window on screen (its background): ${fmt(runs.map((r) => r.mapped), "ms", 1000)}; then to a frame with content ${fmt(empty, "ms", 1000)}, p95 ${(p95(empty) * 1000).toFixed(0)} ms (goal at most 300 ms)`);
    console.log(`  CPU, whole tree: ${fmt(runs.map((r) => r.cpu), "ms", 1000)}; own process: ${fmt(runs.map((r) => r.ownCpu), "ms", 1000)}`);
    console.log(`  peak RSS, sum over the tree: ${fmt(runs.map((r) => r.hwm), "MB", 1e-6, 1)}; own process: ${fmt(runs.map((r) => r.ownHwm), "MB", 1e-6, 1)}`);
    console.log(`  processes at paint: ${median(runs.map((r) => r.processes))}`);
    console.log(
      `  medians from start: navigation ${fmt(runs.map((r) => r.toNavigation), "ms", 1000)}; then, from navigation:` +
        ` files received ${(median(runs.map((r) => r.toFiles)) * 1000).toFixed(0)} ms,` +
        ` DOMContentLoaded ${(median(runs.map((r) => r.toLoaded)) * 1000).toFixed(0)} ms,` +
        ` element ${(median(runs.map((r) => r.toElement)) * 1000).toFixed(0)} ms,` +
        ` frame begun ${(median(runs.map((r) => r.toRaf)) * 1000).toFixed(0)} ms, painted ${(median(runs.map((r) => r.toPainted)) * 1000).toFixed(0)} ms`,
    );
  }
  // Each round's two starts ran back to back under the same load: their ratio is the figure,
  // and the median is taken over the rounds.
  const ratios = (key, name, other) => samples[name].map((r, i) => r[key] / samples[other][i][key]);
  const paired = (key, name = "tarnwick", other = "bare") => median(ratios(key, name, other));
  const spread = (key, name = "tarnwick", other = "bare") => {
    const xs = ratios(key, name, other);
    return `min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)}`;
  };
  console.log(`wall ratio on screen tarnwick / bare (median of the rounds' ratios): ${paired("wall").toFixed(2)}x (${spread("wall")}; goal at most 1.2x)`);
  console.log(`wall ratio by the pages' reports tarnwick / bare: ${paired("reported").toFixed(2)}x (${spread("reported")})`);
  console.log(`CPU ratio, whole tree: ${paired("cpu").toFixed(2)}x (${spread("cpu")}); peak RSS ratio, whole tree: ${paired("hwm").toFixed(2)}x (${spread("hwm")})`);
  if (BASELINE) {
    console.log(`wall ratio baseline / bare: ${paired("wall", "baseline").toFixed(2)}x (${spread("wall", "baseline")})`);
    for (const key of ["wall", "cpu", "ownCpu", "ownHwm"]) {
      console.log(`${key} ratio tarnwick / baseline: ${paired(key, "tarnwick", "baseline").toFixed(2)}x (${spread(key, "tarnwick", "baseline")})`);
    }
  }
} finally {
  prepared.stop();
  rmSync(prepared.data, { recursive: true, force: true });
}
