// How long the message list takes from the back end's reply to painted rows,
// in the program's own web view: 2,000 stored messages in each of two folders,
// every one its own conversation (the most rows). Not a test: it prints figures.
// The list draws the rows in view, so "painted" means those rows on screen.
//
// Then the work of scrolling, in a folder of 2,000 and one of 20,000 rows:
// the list's pane is moved by its own height at a time, after the page has
// gone quiet, and each step counts the script from the scroll event to the
// list's change in the document, and the style and layout work that change
// leaves, forced right after it (painting is not counted).
//
// The program's commands are answered inside the page by intercepting the
// bridge's message channel, so the figures are the page's work alone.
//
// With BASELINE (an older build of the program) the two builds' scroll steps are
// measured in sessions that alternate, ROUNDS (default 3) of each, and each
// round's figures are compared as a ratio. With PATHS=cpu,gpu the same is done
// for this build on the two drawing paths (TARNWICK_DRAWING).
import { loadavg } from "node:os";
import { By, until } from "selenium-webdriver";
import { inPage, startProgram } from "../e2e/driver.mjs";
import { processFigures, processTree } from "./cached-data.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const MESSAGES = 2000;
const LARGE = 20000;
const ROUNDS = 5;
const SCROLL_STEPS = Number(process.env.SCROLL_STEPS ?? 80);
// An older build of the program to compare this one with, or two drawing paths of this one, and
// how many paired rounds.
const BASELINE = process.env.BASELINE;
const PATHS = process.env.PATHS?.split(",");
const PAIRED_ROUNDS = Number(process.env.ROUNDS ?? 3);

const INSTALL = `
  const [count, large] = args;
  const channel = window.webkit.messageHandlers.tarnwick;
  const forward = channel.postMessage.bind(channel);
  const messages = (folder, count) => Array.from({ length: count }, (_, i) => ({
    accountId: "bench", folder, uid: count - i, messageId: "<" + folder + i + "@bench>", references: [],
    subject: folder + " message " + i, from: { name: "Sender " + (i % 97), address: "s" + (i % 97) + "@example.org" },
    to: [{ address: "bench@tarnwick.de" }], cc: [],
    date: new Date(Date.UTC(2026, 0, 1) - i * 60000).toISOString(),
    seen: i % 3 !== 0, flagged: i % 11 === 0, answered: false, draft: false, hasAttachments: i % 7 === 0, size: 2048,
  }));
  const pages = { INBOX: messages("INBOX", count), Bench2: messages("Bench2", count), Large: messages("Large", large) };
  const account = { id: "bench", name: "Bench", email: "bench@tarnwick.de", color: "#2563eb", signature: "", aliases: [], notify: true,
    server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" } };
  const folders = [
    { path: "INBOX", name: "INBOX", delimiter: "/", specialUse: "inbox", unseen: 0, selectable: true },
    { path: "Bench2", name: "Bench2", delimiter: "/", unseen: 0, selectable: true },
    { path: "Large", name: "Large", delimiter: "/", unseen: 0, selectable: true },
  ];
  window.__bench = { runs: [] };
  // The list draws only the rows in view; each names the whole list's size and its folder.
  const rowsShown = (n, folder) => {
    const row = document.querySelector("[role=option]");
    return row !== null && row.getAttribute("aria-setsize") === String(n) &&
      row.dataset.threadId.split("\u0001")[1] === folder;
  };
  // Resolves once the rows are in the document and a frame with them has been painted.
  const painted = (n, folder) => new Promise((resolve) => {
    const check = () => {
      if (!rowsShown(n, folder)) return false;
      observer.disconnect();
      const inDocument = performance.now();
      requestAnimationFrame(() => setTimeout(() => resolve({ inDocument, painted: performance.now() }), 0));
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true });
    check();
  });
  let shown = Promise.resolve();
  const answers = {
    accounts_add: () => ({ ok: true, data: account }),
    mail_folders: () => ({ ok: true, data: folders }),
    drafts_pending: () => [],
    set_unread: () => null,
    // The fresh pass answers once the stored rows are on screen, as a server that takes
    // longer than the page would.
    mail_list: (a) => {
      const messages = pages[a.folder];
      const page = { folder: a.folder, total: messages.length, messages, hasMore: false, fromCache: true };
      if (!a.opts) return shown.then(() => ({ ok: true, data: { ...page, fromCache: false } }));
      const reply = performance.now();
      shown = painted(messages.length, a.folder).then((at) => {
        window.__bench.runs.push({ folder: a.folder, reply, ...at });
      });
      return { ok: true, data: page };
    },
  };
  // The bridge reads every reply as JSON text, as the program sends it.
  channel.postMessage = (parts) => {
    const [, command, payload] = parts;
    const answer = answers[command];
    if (!answer) return forward(parts);
    return Promise.resolve(answer(JSON.parse(payload || "{}"))).then((reply) => JSON.stringify(reply ?? null));
  };
  return channel.postMessage !== forward;
`;

// Moves the list's pane by its height, `steps` times in `direction` (1 down, -1 up),
// waiting for a quiet page before each step. Per step, in ms: the script from the
// scroll event to the list's change in the document (the scroll handlers, then the
// task that changes the document), and the style and layout that change leaves.
const SCROLL = `
  const [steps, direction] = args;
  const box = document.querySelector("[role=listbox]");
  const pane = box.parentElement;
  const quiet = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));
  const step = () => new Promise((resolve) => {
    const at = { scroll: 0, handled: 0, task: 0 };
    const probe = new MessageChannel();
    probe.port1.onmessage = () => { at.task ||= performance.now(); };
    // Runs first, before the page's own scroll handlers; the task it posts runs before
    // any task those handlers post.
    const onCapture = (e) => {
      if (e.target !== pane || at.scroll) return;
      at.scroll = performance.now();
      probe.port2.postMessage(0);
    };
    // Added after the page's own, so it runs after them.
    const onTarget = () => { at.handled ||= performance.now(); };
    const end = (figures) => {
      observer.disconnect();
      clearTimeout(timer);
      window.removeEventListener("scroll", onCapture, true);
      pane.removeEventListener("scroll", onTarget);
      probe.port1.close();
      resolve(figures);
    };
    const observer = new MutationObserver(() => {
      const changed = performance.now();
      // The engine updates only what a query needs: the rows just drawn are
      // asked, so none of their work is left out.
      const rows = box.querySelectorAll("[role=option]");
      const last = rows[rows.length - 1] ?? box;
      getComputedStyle(last).getPropertyValue("color");
      const styled = performance.now();
      last.getBoundingClientRect();
      (rows[0] ?? box).getBoundingClientRect();
      const laidOut = performance.now();
      const inHandlers = !at.task || at.task > changed;
      const script = inHandlers ? changed - at.scroll : at.handled - at.scroll + (changed - at.task);
      end({ script, style: styled - changed, layout: laidOut - styled, total: script + (laidOut - changed) });
    });
    observer.observe(box, { childList: true, subtree: true, attributes: true, characterData: true });
    window.addEventListener("scroll", onCapture, true);
    pane.addEventListener("scroll", onTarget);
    const timer = setTimeout(() => end(null), 2000);
    pane.scrollTop += direction * pane.clientHeight;
  });
  const figures = [];
  for (let i = 0; i < steps; i++) {
    await quiet();
    const f = await step();
    if (f) figures.push(f);
  }
  return figures;
`;

async function scrollSteps(driver, steps, direction) {
  const figures = [];
  for (let left = steps; left > 0; left -= 20) {
    const batch = await inPage(driver, SCROLL, Math.min(20, left), direction);
    if (!Array.isArray(batch)) throw new Error(`scrolling failed: ${JSON.stringify(batch)}`);
    figures.push(...batch);
  }
  return figures;
}

async function openFolder(driver, label) {
  return inPage(
    driver,
    `const [label] = args;
     const row = [...document.querySelectorAll("nav button")].find((b) =>
       label === "INBOX" ? /^(Posteingang|Inbox)/.test(b.textContent) : b.textContent === label);
     const at = performance.now();
     row.click();
     return at;`,
    label,
  );
}

async function waitForRuns(driver, n) {
  await driver.wait(async () => (await inPage(driver, "return window.__bench.runs.length;")) >= n, 30000);
  return inPage(driver, "return window.__bench.runs;");
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.max(0, Math.ceil(xs.length * 0.95) - 1)];

// The program's web process (this script's, the driver's and the program's descendant): the
// page's script, style, layout and painting all run in it.
function webProcess() {
  const found = processTree(process.pid).map(processFigures).filter((f) => f && f.name.startsWith("WebKitWebProc"));
  if (found.length !== 1) throw new Error(`expected one web process, found ${found.length}`);
  return found[0].pid;
}

// Down from the top and back up again. Beside the steps: the web process's CPU time over
// them (painting and the waits' idle frames included) and its peak RSS after them.
async function scrollFolder(driver, web) {
  await inPage(driver, "document.querySelector('[role=listbox]').parentElement.scrollTop = 0;");
  const before = processFigures(web);
  const down = await scrollSteps(driver, SCROLL_STEPS, 1);
  const up = await scrollSteps(driver, SCROLL_STEPS, -1);
  const after = processFigures(web);
  const steps = [...down, ...up];
  steps.cpuMsPerStep = ((after.cpu - before.cpu) * 1000) / steps.length;
  steps.peakRss = after.hwm;
  return steps;
}

// One program from its start: signed in, the folder switches when `switching`, then the
// scroll steps in the folder of 2,000 and in the one of 20,000.
async function session(binary, switching, drawing) {
  if (drawing) process.env.TARNWICK_DRAWING = drawing;
  else delete process.env.TARNWICK_DRAWING;
  const { driver, stop } = await startProgram(binary);
  try {
    // A batch of 20 steps on a slow drawing path and a busy machine takes longer than the default.
    await driver.manage().setTimeouts({ script: 120000 });
    if (!(await inPage(driver, INSTALL, MESSAGES, LARGE))) throw new Error("the bridge channel could not be intercepted");
    await driver.wait(until.elementLocated(By.id("email")), 10000);
    await driver.findElement(By.id("email")).sendKeys("bench@tarnwick.de");
    await driver.findElement(By.id("password")).sendKeys("x");
    await driver.findElement(By.css("button[type=submit]")).click();
    await waitForRuns(driver, 1);

    // The click is made inside the page, so the driver's own round trip is not counted.
    const switches = [];
    for (let i = 0; switching && i < ROUNDS * 2; i++) {
      const clicked = await openFolder(driver, i % 2 === 0 ? "Bench2" : "INBOX");
      const runs = await waitForRuns(driver, i + 2);
      switches.push(runs[i + 1].painted - clicked);
    }
    const runs = await inPage(driver, "return window.__bench.runs;");

    // The last switch went back to INBOX; the large folder follows it.
    const web = webProcess();
    const scrolling = { [MESSAGES]: await scrollFolder(driver, web) };
    await openFolder(driver, "Large");
    await waitForRuns(driver, runs.length + 1);
    scrolling[LARGE] = await scrollFolder(driver, web);
    return { runs, switches, scrolling };
  } finally {
    await stop();
  }
}

const stepFigures = (steps, key) => ({ median: median(steps.map((s) => s[key])), p95: p95(steps.map((s) => s[key])) });

if (!BASELINE && !PATHS) {
  const { runs, switches, scrolling } = await session(BINARY, true);
  const figures = (xs) => `median ${median(xs).toFixed(1)}, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}`;
  console.log(`rows: ${MESSAGES} per folder, ${runs.length} loads`);
  console.log(`reply to painted rows, ms: ${figures(runs.map((r) => r.painted - r.reply))}`);
  console.log(`  reply to rows in the document: ${figures(runs.map((r) => r.inDocument - r.reply))}`);
  console.log(`  rows in the document to painted: ${figures(runs.map((r) => r.painted - r.inDocument))}`);
  console.log(`folder switch (click to painted rows), ms: ${figures(switches)}`);
  console.log(`load average (1 min): ${loadavg()[0].toFixed(1)}`);
  for (const [rows, steps] of Object.entries(scrolling)) {
    const line = (key) => {
      const f = stepFigures(steps, key);
      return `median ${f.median.toFixed(1)}, p95 ${f.p95.toFixed(1)}`;
    };
    console.log(`scrolling ${Number(rows).toLocaleString("en-GB")} rows, ${steps.length} viewport steps, ms per step:`);
    console.log(`  script, style and layout: ${line("total")} (goal median at most 16, p95 at most 25)`);
    console.log(`    script ${line("script")}; style ${line("style")}; layout ${line("layout")}`);
    console.log(`  web process: CPU ${steps.cpuMsPerStep.toFixed(1)} ms per step (with painting, the frames between steps and its background work), peak RSS ${(steps.peakRss / 1048576).toFixed(1)} MB`);
  }
} else {
  // This build against an older one (or on one drawing path against the other), their sessions
  // alternating (which goes first swaps round by round); per round and row count, this one's
  // figure divided by the other's.
  const variants = BASELINE
    ? { baseline: { binary: BASELINE }, this: { binary: BINARY } }
    : { [PATHS[1]]: { binary: BINARY, drawing: PATHS[1] }, [PATHS[0]]: { binary: BINARY, drawing: PATHS[0] } };
  const [base, mine] = Object.keys(variants);
  const perRound = [];
  const loads = [];
  for (let round = 0; round < PAIRED_ROUNDS; round++) {
    const order = round % 2 === 0 ? [base, mine] : [mine, base];
    const results = {};
    for (const name of order) results[name] = (await session(variants[name].binary, false, variants[name].drawing)).scrolling;
    loads.push(loadavg()[0]);
    perRound.push(results);
  }
  console.log(`paired rounds: ${PAIRED_ROUNDS}, ${SCROLL_STEPS * 2} viewport steps per folder and session`);
  console.log(`load average (1 min) after each round: ${loads.map((l) => l.toFixed(1)).join(", ")}`);
  for (const rows of [MESSAGES, LARGE]) {
    console.log(`scrolling ${rows.toLocaleString("en-GB")} rows, script, style and layout, ms per step (median over rounds):`);
    for (const stat of ["median", "p95"]) {
      const of = (name) => perRound.map((r) => stepFigures(r[name][rows], "total")[stat]);
      const ratios = perRound.map((r) => stepFigures(r[mine][rows], "total")[stat] / stepFigures(r[base][rows], "total")[stat]);
      console.log(
        `  ${stat}: ${base} ${median(of(base)).toFixed(1)}, ${mine} ${median(of(mine)).toFixed(1)}; ` +
          `${mine} / ${base} per round: median ${median(ratios).toFixed(2)} (${ratios.map((x) => x.toFixed(2)).join(", ")})`,
      );
    }
    const cpu = (name) => perRound.map((r) => r[name][rows].cpuMsPerStep);
    const cpuRatios = perRound.map((r) => r[mine][rows].cpuMsPerStep / r[base][rows].cpuMsPerStep);
    const rss = (name) => median(perRound.map((r) => r[name][rows].peakRss)) / 1048576;
    console.log(
      `  web process CPU per step (with painting): ${base} ${median(cpu(base)).toFixed(1)}, ${mine} ${median(cpu(mine)).toFixed(1)}; ` +
        `${mine} / ${base} per round: median ${median(cpuRatios).toFixed(2)}; peak RSS ${base} ${rss(base).toFixed(1)} MB, ${mine} ${rss(mine).toFixed(1)} MB`,
    );
  }
}
