// Starts that open the composer for a mailto: link, beside a plain start with
// everything cached, alternating round by round in one run. Not a test: it
// prints figures.
//
// The cases: the plain start (to the list's rows); the program started with
// the link while no instance runs; and a plain start that a second launch
// with the link reaches during its start-up, DELAYS ms after the first spawn
// but not before the first owns its name on the session bus (the second hands
// the link to the first over the bus and ends).
// Each start runs on a display of its own whose screen is read every 25 ms,
// from a fresh copy of the cached data folder (a composer left open is kept as
// a local draft when the program ends, which the next start would offer).
// The composer is on the screen when a frame shows the dialog's opaque card
// over its scrim; beside it, the page's own report of its first frame with the
// composer (TARNWICK_E2E_PAINT_PROBE), which the screen shows later. Wall
// time runs from just before the first spawn; for a hand-over also from its
// spawn. CPU time and peak RSS are read from /proc when the screen shows the
// mark, over the first program's whole process tree; the second launch's own
// figures come from time(1).
import { spawn } from "node:child_process";
import { cpSync, readFileSync, rmSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { endProcessTree, median, prepareCachedData, processFigures, processTree } from "./cached-data.mjs";
import { onDisplay, watchScreen } from "./screen.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const ROUNDS = Number(process.env.ROUNDS ?? 7);
const MESSAGES = Number(process.env.MESSAGES ?? 2000);
const DELAYS = (process.env.DELAYS ?? "100,400,1200").split(",").map(Number);
const LINK = "mailto:someone@example.org?subject=Hand-over";
const APP_ID = "com.tarnwick.mail";

const PROBES = {
  view: "#root > *",
  rows: "[role=listbox] [role=option]",
  composer: "dialog[open] #c-from",
};

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.max(0, Math.ceil(xs.length * 0.95) - 1)];

// One start. `args`: the first program's arguments; `handOverAfter`: when the second launch with
// the link starts, in ms after the first spawn (null: none); `until`: the probe whose report and
// screen mark end the run ("rows" or "composer").
function startOnce(data, sslCertFile, { args, handOverAfter, until }) {
  const screenMark = until === "composer" ? "dialog" : "rows";
  return onDisplay("tw-hand-over-", ({ display, frame, scratch }) => {
    const copy = path.join(scratch, "data");
    cpSync(data, copy, { recursive: true });
    const env = {
      ...process.env,
      DISPLAY: display,
      XDG_DATA_HOME: copy,
      SSL_CERT_FILE: sslCertFile,
      TARNWICK_E2E_PAINT_PROBE: Object.values(PROBES).join("\n"),
    };
    return new Promise((resolve, reject) => {
      const started = process.hrtime.bigint();
      const since = (ns) => Number(ns - started) / 1e9;
      const child = spawn(BINARY, args, { env, stdio: ["ignore", "pipe", "ignore"] });
      const reports = {};
      let out = "";
      let done = false;
      let onScreen = null;
      let handOver = handOverAfter === null ? {} : null;
      let second = null;
      const screen = watchScreen(frame, Number(started) / 1e9, {
        onMark: (name, t) => {
          if (name !== screenMark) return;
          // The CPU and memory the user's wait cost, read when the screen shows it.
          onScreen = { t, processes: processTree(child.pid).map(processFigures).filter(Boolean) };
          settle();
        },
      });
      const timer = setTimeout(() => finish(new Error(`${until} not on screen within 60 s`)), 60000);
      // The second launch comes `handOverAfter` ms after the first spawn, but not before the first
      // owns its name on the bus: a launch before that would take the name itself.
      let secondTimer = null;
      let owner = null;
      let owned = null;
      const launchSecond = () => {
        const spawned = since(process.hrtime.bigint());
        const times = path.join(scratch, "hand-over-times");
        second = spawn("/usr/bin/time", ["-f", "%U %S %M", "-o", times, BINARY, LINK], { env, stdio: "ignore" });
        second.on("exit", (code) => {
          if (code !== 0) return finish(new Error(`the second launch ended with ${code}`));
          const [user, system, kb] = readFileSync(times, "utf8").trim().split(/\s+/).map(Number);
          handOver = { owned, spawned, ended: since(process.hrtime.bigint()), cpu: user + system, hwm: kb * 1024 };
          settle();
        });
      };
      if (handOverAfter !== null) {
        owner = spawn("gdbus", ["wait", "--session", "--timeout", "60", APP_ID], { stdio: "ignore" });
        owner.on("exit", (code) => {
          if (code !== 0) return finish(new Error(`the first program took no name on the bus (${code})`));
          owned = since(process.hrtime.bigint());
          secondTimer = setTimeout(launchSecond, Math.max(0, handOverAfter - owned * 1000));
        });
      }
      const finish = async (error, figures) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        clearTimeout(secondTimer);
        screen.stop();
        for (const helper of [owner, second]) if (helper && helper.exitCode === null) helper.kill("SIGKILL");
        await endProcessTree(child);
        if (error) reject(error);
        else resolve(figures);
      };
      // The screen's mark, the page's report of it and the second launch's end are in.
      const settle = () => {
        if (!onScreen || reports[until] === undefined || !handOver) return;
        const { processes } = onScreen;
        finish(null, {
          wall: onScreen.t,
          reported: reports[until],
          firstView: reports.view,
          windowMapped: reports.mapped,
          screen: { ...screen.marks },
          handOver,
          cpu: processes.reduce((s, p) => s + p.cpu, 0),
          hwm: processes.reduce((s, p) => s + p.hwm, 0),
          ownCpu: processes[0].cpu,
          ownHwm: processes[0].hwm,
        });
      };
      child.on("exit", () => finish(new Error(`the first program ended before the ${until} mark on screen`)));
      child.stdout.on("data", (chunk) => {
        out += chunk;
        for (const m of out.matchAll(/^mapped (\d+) [\d.]+$/gm)) reports.mapped ??= since(BigInt(m[1]));
        for (const m of out.matchAll(/^painted (\d+) (.*)$/gm)) {
          const { selector } = JSON.parse(m[2]);
          const name = Object.keys(PROBES).find((k) => PROBES[k] === selector);
          if (name) reports[name] ??= since(BigInt(m[1]));
        }
        out = out.slice(out.lastIndexOf("\n") + 1);
        settle();
      });
    });
  });
}

if (!BINARY) throw new Error("TARNWICK_E2E_BINARY names the program");
const prepared = await prepareCachedData(BINARY, { accounts: 1, messages: MESSAGES });
try {
  const run = (spec) => () => startOnce(prepared.data, prepared.env.TESTBED_CA_FILE, spec);
  const cases = {
    cached: run({ args: [], handOverAfter: null, until: "rows" }),
    link: run({ args: [LINK], handOverAfter: null, until: "composer" }),
    ...Object.fromEntries(
      DELAYS.map((delay) => [`handOver${delay}`, run({ args: [], handOverAfter: delay, until: "composer" })]),
    ),
  };
  // One unmeasured start each: the first start of either reads its files from disk.
  for (const start of Object.values(cases)) await start();
  const samples = Object.fromEntries(Object.keys(cases).map((name) => [name, []]));
  const loads = [loadavg()[0]];
  for (let round = 0; round < ROUNDS; round++) {
    // Every other round in the reverse order, so that no case always follows the same one.
    const order = Object.entries(cases);
    if (round % 2 === 1) order.reverse();
    for (const [name, start] of order) samples[name].push(await start());
    loads.push(loadavg()[0]);
  }

  const ms = (x) => `${(x * 1000).toFixed(0)} ms`;
  const spread = (xs, unit = ms) => `${unit(median(xs))} (min ${unit(Math.min(...xs))}, max ${unit(Math.max(...xs))})`;
  const mb = (x) => `${(x / 1e6).toFixed(1)} MB`;
  const times = (x) => `${x.toFixed(2)}x`;
  console.log(
    `starts that open the composer for a mailto: link, ${ROUNDS} rounds, alternating with the plain cached start;` +
      ` INBOX of ${prepared.accounts[0].cached} cached messages`,
  );
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  const described = {
    cached: "plain start, to the list's rows",
    link: `started with ${LINK}, no instance running, to the composer`,
    ...Object.fromEntries(DELAYS.map((d) => [`handOver${d}`, `plain start, and ${d} ms later a second launch with the link, to the composer`])),
  };
  for (const [name, runs] of Object.entries(samples)) {
    console.log(`${name} (${described[name]}):`);
    console.log(`  wall, on screen: ${spread(runs.map((r) => r.wall))}`);
    if (name.startsWith("handOver")) {
      console.log(`  from the second launch to the composer on screen: ${spread(runs.map((r) => r.wall - r.handOver.spawned))}`);
      console.log(
        `  the first program owned its bus name ${spread(runs.map((r) => r.handOver.owned))} after its spawn;` +
          ` the second launch spawned ${spread(runs.map((r) => r.handOver.spawned))} after it`,
      );
      console.log(
        `  the second launch: ends ${spread(runs.map((r) => r.handOver.ended - r.handOver.spawned))} after its spawn;` +
          ` CPU ${spread(runs.map((r) => r.handOver.cpu))}; peak RSS ${spread(runs.map((r) => r.handOver.hwm), mb)}`,
      );
    }
    console.log(`  wall, the page's report: ${spread(runs.map((r) => r.reported))}; screen later by ${spread(runs.map((r) => r.wall - r.reported))}`);
    const empty = runs.map((r) => r.screen.content - r.screen.mapped);
    console.log(
      `  window on screen (its background): ${spread(runs.map((r) => r.screen.mapped))}; then to a frame with content` +
        ` ${spread(empty)}, p95 ${ms(p95(empty))} (goal at most 300 ms)`,
    );
    console.log(
      `  the program's window mapped ${spread(runs.map((r) => r.windowMapped))}; the page's first view painted` +
        ` ${spread(runs.map((r) => r.firstView))}`,
    );
    // Which runs stood empty and why: a window mapped before the page's first view was shown at
    // the wait's limit, or by something that did not wait.
    const byRun = (f) => runs.map((r) => (f(r) * 1000).toFixed(0)).join(", ");
    console.log(`  by run, window on screen to content: ${byRun((r) => r.screen.content - r.screen.mapped)} ms`);
    console.log(`  by run, the page's first view painted after the window mapped by: ${byRun((r) => r.firstView - r.windowMapped)} ms`);
    if (name.startsWith("handOver")) {
      console.log(`  by run, window mapped after the second launch ended by: ${byRun((r) => r.windowMapped - r.handOver.ended)} ms`);
    }
    console.log(`  CPU, whole tree: ${spread(runs.map((r) => r.cpu))}; own process: ${spread(runs.map((r) => r.ownCpu))}`);
    console.log(`  peak RSS, sum over the tree: ${spread(runs.map((r) => r.hwm), mb)}; own process: ${spread(runs.map((r) => r.ownHwm), mb)}`);
  }
  // Each round's starts ran back to back under the same load: their ratio is the figure, and the
  // median is taken over the rounds.
  console.log("medians of per-round ratios to the plain start's rows on screen (min, max):");
  for (const name of Object.keys(samples).filter((n) => n !== "cached")) {
    const ratios = (key) => samples[name].map((r, i) => r[key] / samples.cached[i][key]);
    console.log(`  ${name}: wall ${spread(ratios("wall"), times)}; CPU of the tree ${spread(ratios("cpu"), times)}; peak RSS of the tree ${spread(ratios("hwm"), times)}`);
  }
} finally {
  prepared.stop();
  rmSync(prepared.data, { recursive: true, force: true });
}
