// The window at start, without WebDriver (whose session shows the window at
// once): it comes up with the page's first view on it, never with its
// background alone, also when a mailto: link comes along or a second launch
// hands one over while the page is still coming up. The paint probe reports
// the moment the window mapped (the wall clock) and when the page first had a
// view in its root (the page's clock, also the wall clock); what the screen
// shows is read on a display of the test's own.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { endProcessTree } from "../bench/cached-data.mjs";
import { onDisplay, watchScreen } from "../bench/screen.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const LINK = "mailto:someone@example.org?subject=Hand-over";
const FIRST_VIEW = "#root > *";
const STEP = { timeout: 120_000 };

// The running program owns its name on the session bus from its first moments; a second launch
// before that would take the name itself.
function busNameOwned() {
  execFileSync("gdbus", ["wait", "--session", "--timeout", "60", "com.tarnwick.mail"]);
}

// Starts the program; resolves once it has reported both the window's map and the page's first view,
// with what the program reported before the map, in its order: "framed" (the view drew after the
// page's word that its first view was in), "unrealized" (the view let go of its frame, drawn through
// the GPU) and "limit" (the window was shown as the page took too long).
function startWatched(args, data, env = {}) {
  const child = spawn(BINARY, args, {
    env: {
      ...process.env,
      ...env,
      XDG_DATA_HOME: data,
      TARNWICK_E2E_PAINT_PROBE: FIRST_VIEW,
      // The window's wait for the page's first view has a limit, which a busy machine can reach;
      // lifted here, so that the window maps on what it waits for.
      TARNWICK_E2E_SHOW_LIMIT_MS: String(STEP.timeout),
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const reports = new Promise((resolve, reject) => {
    let out = "";
    const seen = { beforeMap: [] };
    child.on("exit", (code) => reject(new Error(`the program ended (${code}) before its window and first view`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const lines = out.split("\n");
      out = lines.pop();
      for (const line of lines) {
        const [word, , rest] = line.split(/ (\S+)(?: (.*))?$/);
        if (word === "mapped") seen.mapped ??= Number(rest);
        else if (word === "painted") {
          const page = JSON.parse(rest);
          seen.firstView ??= page.origin + page.found;
        } else if (seen.mapped === undefined && ["framed", "unrealized", "limit"].includes(word)) {
          seen.beforeMap.push(word);
        }
      }
      if (seen.mapped !== undefined && seen.firstView !== undefined) resolve(seen);
    });
  });
  // Awaited only once a second launch has handed over; an early end is reported then.
  reports.catch(() => {});
  return { child, reports };
}

// The machine has no GPU and nobody chose a path or an EGL driver: the program draws on the CPU.
function cpuPathOfTheMachine() {
  const dri = existsSync("/dev/dri") ? readdirSync("/dev/dri") : [];
  return (
    !dri.some((name) => name.startsWith("renderD")) &&
    process.env.TARNWICK_DRAWING === undefined &&
    process.env.__EGL_VENDOR_LIBRARY_FILENAMES === undefined
  );
}

// The GL drivers and the compiler Mesa's software driver brings along, as mapped by a process.
const GL_DRIVER = /(_dri\.so|libgallium|libLLVM)/;

describe("the window at start", () => {
  for (const [name, args, handOver] of [
    ["a plain start", [], false],
    ["a start with a mailto: link", [LINK], false],
    ["a start that a second launch with a mailto: link reaches", [], true],
  ]) {
    it(`is mapped only once the page has its first view: ${name}`, STEP, async () => {
      const data = mkdtempSync(path.join(tmpdir(), "tw-e2e-start-"));
      const { child, reports } = startWatched(args, data);
      try {
        if (handOver) {
          busNameOwned();
          const second = spawn(BINARY, [LINK], { stdio: ["ignore", "ignore", "inherit"] });
          const code = await new Promise((resolve, reject) => {
            second.once("error", reject);
            second.once("exit", (status, signal) => resolve(signal ?? status));
          });
          assert.equal(code, 0, "the second launch hands over and ends");
        }
        const { mapped, firstView } = await reports;
        assert.ok(mapped > firstView, `mapped at ${mapped}, ${(firstView - mapped).toFixed(0)} ms before the page's first view`);
        if (!handOver && args.length === 0 && cpuPathOfTheMachine()) {
          // Its frames come from the web process in shared memory: the program's own process
          // needs no GL driver, and with it went about 15 MB of the tree's memory.
          const loaded = readFileSync(`/proc/${child.pid}/maps`, "utf8").split("\n").filter((l) => GL_DRIVER.test(l));
          assert.deepEqual(loaded, [], "no GL driver in the program's own process");
        }
      } finally {
        await endProcessTree(child);
        rmSync(data, { recursive: true, force: true });
      }
    });
  }
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(condition, ms) {
  for (const end = Date.now() + ms; !condition() && Date.now() < end; ) await sleep(10);
  return condition();
}

describe("the window's first frame on the screen", () => {
  // Drawn through the GPU, a view lets go of its last frame when it is unrealized: moved that way
  // from where it was drawn off the screen into the window, it left the window's background on
  // the screen until the page drew again, for good on a page that had settled.
  for (const [name, drawing] of [
    ["drawn on the CPU", "cpu"],
    ["drawn through the GPU", "gpu"],
  ]) {
    it(`holds the page's first view: ${name}`, STEP, async (t) => {
      const data = mkdtempSync(path.join(tmpdir(), "tw-e2e-first-frame-"));
      try {
        await onDisplay("tw-e2e-first-frame-", async ({ display, frame }) => {
          const screen = watchScreen(frame, Number(process.hrtime.bigint()) / 1e9, { everyMs: 10 });
          const { child, reports } = startWatched([], data, { DISPLAY: display, TARNWICK_DRAWING: drawing });
          try {
            const { beforeMap } = await reports;
            // The program's own account, which no load changes: the view drew with the page's first
            // view in it, and kept that frame, before the window mapped.
            const framed = beforeMap.lastIndexOf("framed");
            assert.ok(framed >= 0, `the view's first frame reached the program before the window mapped (${beforeMap})`);
            assert.ok(!beforeMap.slice(framed).includes("unrealized"), `the view kept its frame until the window mapped (${beforeMap})`);
            // The screen as a second witness. A frame with the background alone would be followed by
            // one with the view in it. The page has settled by then: a view that let go of its frame
            // leaves the background for good.
            assert.ok(await until(() => screen.marks.mapped !== undefined, 10_000), "the window is on the screen");
            await until(() => screen.marks.content !== undefined, 10_000);
            const { mapped: shown, content } = screen.marks;
            assert.ok(content !== undefined, "the window shows text within 10 s of its first frame");
            // Between the map and the toolkit's first drawing the display can show the background a
            // moment, longer on a busy machine: told, not judged.
            if (content !== shown) {
              t.diagnostic(`the screen showed the window's background for ${((content - shown) * 1000).toFixed(0)} ms`);
            }
          } finally {
            screen.stop();
            await endProcessTree(child);
          }
        });
      } finally {
        rmSync(data, { recursive: true, force: true });
      }
    });
  }
});
