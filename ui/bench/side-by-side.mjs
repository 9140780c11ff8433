// The first seconds of a start, this program beside another desktop mail
// client (GEARY_BINARY, Debian's package, run as a black box) and beside a
// bare WebKitGTK page, in alternating rounds on one loopback testbed: INBOX
// 2,000 messages and Archive 300 for each client's own user. Not a test: it
// prints figures.
//
// Every start gets a display of its own (Xvfb with its frame buffer in a
// file), a private D-Bus session and a throw-away keyring holding the
// client's password. The frame buffer is read every 100 ms, and each client
// is measured the same way from what is on screen, from the moment it is
// started: when its window maps, and when the message list shows rows (a column of the window holding at least
// ROW_LINES lines of text). Then the newest row is clicked and the time until
// the reader's part of the screen has stopped changing (the message, not its
// loading state, is on screen) is taken the same way. This program's
// end-to-end build also reports its own marks (window mapped, main view's
// frame, rows painted), printed beside the screen's; the screen shows a frame
// a little after the page has painted it (the display's share).
//
// The other client reads the server over plain IMAP on the loopback listener
// (it checks certificates against the system's store alone); this program
// uses implicit TLS, as it always does.
//
// After the rounds each client is started once more; the CPU its process
// tree used in the AFTER_CLICK_SECONDS (default 10) after its screen settled is
// given apart, then it is left idle, and the proportional memory (PSS) of its
// process tree and the CPU it used while idle are read from /proc. The services the private bus started for it
// (accessibility bus and the like, another client's address book), which run outside the tree, are listed
// apart and given in a second sum with the tree. Processes outside the session that map WebKit's libraries
// meanwhile take a share of their pages and make the figure lower than alone: they are named.
import { execFileSync, spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { median, otherEngineProcesses, prepareCachedData, processFigures, processTree, pssOf, sessionProcesses } from "./cached-data.mjs";
import { analyse, changed, maxLines, readFrame, regionPixels, signatureOf, startDisplay } from "./screen.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const MAILSERVER = path.join(ROOT, "scripts/mailserver");
const BINARY = process.env.TARNWICK_E2E_BINARY;
const BARE = process.env.TARNWICK_BARE_WEBVIEW;
const GEARY = process.env.GEARY_BINARY;
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const MESSAGES = Number(process.env.MESSAGES ?? 2000);
const ARCHIVE = Number(process.env.ARCHIVE ?? 300);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
const AFTER_CLICK_SECONDS = Number(process.env.AFTER_CLICK_SECONDS ?? 10);
const SAMPLE_MS = 100;
// A column of the window with this many lines of text is a message list with rows; a folder
// sidebar, a splash or an empty reader has far fewer.
const ROW_LINES = Number(process.env.ROW_LINES ?? 16);
// The reader's part of the screen has settled after this long without a change; what it then
// shows counts as the message only with this many lines in one of its columns.
const SETTLED_MS = 1500;
const BODY_LINES = Number(process.env.BODY_LINES ?? 6);
const SHOTS = process.env.SHOTS; // a folder: screenshots of each run's marks, to check the detection

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e9;

function saveShot(file, name) {
  if (!SHOTS) return;
  try {
    execFileSync("convert", [`xwd:${file}`, path.join(SHOTS, `${name}.png`)]);
  } catch {
    // a missing shot only loses the picture
  }
}

// ---- one start ---------------------------------------------------------------------------------

const quote = (s) => `'${String(s).replaceAll("'", `'\\''`)}'`;

// The private session: a keyring of its own, unlocked, holding the client's secrets; then the
// client, whose process id is written just before it starts.
function wrapper(secrets) {
  const store = secrets
    .map(({ label, attributes, secret }) =>
      `printf %s ${quote(secret)} | secret-tool store --label=${quote(label)} ${attributes.map(quote).join(" ")}`)
    .join("\n");
  return `
set -e
printf bench | XDG_DATA_HOME="$KEYRING_HOME" gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
for i in $(seq 250); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.02
done
${store}
echo "bus $DBUS_SESSION_BUS_ADDRESS"
( echo "launch $BASHPID"; exec "$@" ) &
wait $!
`;
}

async function killTree(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // ended already
    }
  }
  for (let i = 0; i < 200 && pids.some((p) => existsSync(`/proc/${p}`)); i++) await sleep(25);
  for (const pid of pids.filter((p) => existsSync(`/proc/${p}`))) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
}

const cpuOf = (pids) => pids.map(processFigures).filter(Boolean).reduce((s, p) => s + p.cpu, 0);

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

/**
 * CPU seconds of every thread of the processes, summed by process and thread name with the
 * numbers of a pool dropped ("llvmpipe-3" counts as "llvmpipe-#"): the share of the software
 * rasteriser beside the page's own thread and the compositor.
 */
function threadCpu(pids) {
  const out = new Map();
  for (const pid of pids) {
    let processName;
    let tasks;
    try {
      processName = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // ended meanwhile
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const thread = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")).replace(/\d+$/, "#");
        const key = `${processName}/${thread}`;
        out.set(key, (out.get(key) ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND);
      } catch {
        // ended meanwhile
      }
    }
  }
  return out;
}

/**
 * Starts a client and measures it. `client`: { command, args, env, secrets, click: {dx, dy} from the
 * window's top left to the newest row, or null }. With `idle`, the client is left alone that many
 * seconds after its marks and its memory and CPU are read.
 */
async function runClient(client, { idle = 0, shotName = null } = {}) {
  const scratch = mkdtempSync(path.join(tmpdir(), "tw-side-"));
  const keyringHome = path.join(scratch, "keyring");
  mkdirSync(keyringHome);
  const { xvfb, display, frame } = await startDisplay(scratch);
  const env = { ...process.env, ...client.env, DISPLAY: display, KEYRING_HOME: keyringHome };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const session = spawn("dbus-run-session", ["--", "bash", "-c", wrapper(client.secrets), "client",
    client.command, ...(client.args ?? [])], { env, stdio: ["ignore", "pipe", "ignore"] });
  const marks = {};
  const probe = {};
  let launched = null;
  let pid = null;
  let bus = null;
  let out = "";
  session.stdout.on("data", (chunk) => {
    const t = now();
    out += chunk;
    let nl;
    while ((nl = out.indexOf("\n")) >= 0) {
      const line = out.slice(0, nl);
      out = out.slice(nl + 1);
      let m;
      if ((m = line.match(/^bus (.+)$/))) {
        bus = m[1];
      } else if ((m = line.match(/^launch (\d+)$/))) {
        launched = t;
        pid = Number(m[1]);
      } else if ((m = line.match(/^mapped (\d+)/))) {
        probe.mapped ??= t - launched;
      } else if ((m = line.match(/^painted (\d+) (.*)$/))) {
        const selector = JSON.parse(m[2]).selector;
        const name = selector === undefined ? "painted" : client.probes?.[selector];
        // A report may come after the screen showed the rows: each is taken from the launch as it arrives.
        if (name) probe[name] ??= t - launched;
      }
    }
  });
  const result = { marks, probe, memory: null, sharers: [], afterClickCpu: null, afterClickThreads: [], idleCpu: null, services: null };
  try {
    // The screen, every SAMPLE_MS, until the rows are there.
    const deadline = now() + 90;
    let last = null;
    let lastSignature = null;
    while (now() < deadline && marks.rows === undefined) {
      await sleep(SAMPLE_MS);
      if (launched === null || !existsSync(frame)) continue;
      const t = now() - launched;
      // The reading costs the measured client CPU time on a busy machine: a frame like the last
      // one is not read again.
      const current = readFrame(frame);
      const signature = signatureOf(current);
      if (signature === lastSignature) continue;
      lastSignature = signature;
      last = analyse(current);
      if (last.box && marks.mapped === undefined) marks.mapped = t;
      if (last.box && client.painted && marks.painted === undefined && maxLines(last.strips) > 0) marks.painted = t;
      if (client.painted && marks.painted !== undefined) marks.rows = marks.painted;
      else if (last.box && maxLines(last.strips) >= ROW_LINES) marks.rows = t;
    }
    if (marks.rows === undefined) throw new Error(`${path.basename(client.command)}: no rows on screen within 90 s`);
    if (shotName) saveShot(frame, `${shotName}-rows`);

    if (client.click) {
      // Let the list settle, then click the newest row. The reader has shown the message once its
      // part of the screen stops changing (the last change before SETTLED_MS of calm): a loading
      // state or a header alone is not the end.
      await sleep(1500);
      const before = analyse(readFrame(frame));
      const x = before.box.x0 + client.click.dx;
      const y = before.box.y0 + client.click.dy;
      const reader = { x0: before.box.x0 + client.click.readerDx, y0: before.box.y0, x1: before.box.x1, y1: before.box.y1 };
      let previous = regionPixels(readFrame(frame), reader);
      const clicked = now();
      execFileSync("xdotool", ["mousemove", String(x), String(y), "click", "1"], { env: { ...process.env, DISPLAY: display } });
      let lastChange = null;
      while (now() < clicked + 15) {
        await sleep(50);
        const t = now();
        const current = regionPixels(readFrame(frame), reader);
        if (changed(previous, current)) lastChange = t;
        previous = current;
        if (lastChange !== null && t - lastChange >= SETTLED_MS / 1000) break;
      }
      const seen = analyse(readFrame(frame));
      if (lastChange !== null && maxLines(seen.strips, reader.x0) >= BODY_LINES) marks.body = lastChange - clicked;
      if (shotName) saveShot(frame, `${shotName}-body`);
    }

    if (idle > 0 && pid !== null) {
      // The seconds after the click are the click's tail, not idle: the web view goes on
      // rendering frames for a while after the reader has settled on screen (with software GL,
      // as under Xvfb, several cores' worth). They are taken apart, then the idle span begins.
      const tail0 = cpuOf(processTree(pid));
      const threads0 = threadCpu(processTree(pid));
      await sleep(AFTER_CLICK_SECONDS * 1000);
      result.afterClickCpu = cpuOf(processTree(pid)) - tail0;
      result.afterClickThreads = [...threadCpu(processTree(pid))]
        .map(([key, cpu]) => [key, cpu - (threads0.get(key) ?? 0)])
        .filter(([, cpu]) => cpu >= 0.01)
        .sort((a, b) => b[1] - a[1]);
      const tree = processTree(pid);
      const cpu0 = new Map(tree.map((p) => [p, cpuOf([p])]));
      await sleep(idle * 1000);
      const idleTree = processTree(pid);
      result.idleCpu = cpuOf(idleTree) - [...cpu0.values()].reduce((a, b) => a + b, 0);
      result.memory = idleTree
        .map((p) => {
          const m = pssOf(p);
          return m && { ...m, idleCpu: cpuOf([p]) - (cpu0.get(p) ?? 0) };
        })
        .filter(Boolean);
      // What the private bus started on the client's behalf, apart from the keyring: the services
      // it activated (the accessibility bus, a client's address book) live outside the tree.
      const all = [...new Set([...processTree(session.pid), ...sessionProcesses(bus)])];
      // Its own session's services are the client's; anything else that shares the engine is not.
      result.sharers = otherEngineProcesses([...idleTree, ...all]);
      result.services = all
        .filter((p) => !idleTree.includes(p) && p !== session.pid)
        .map(pssOf)
        .filter((p) => p && !["bash", "dbus-run-session", "gnome-keyring-d", "sleep"].includes(p.name));
    }
    return result;
  } finally {
    const everything = [...new Set([...processTree(session.pid), ...sessionProcesses(bus)])];
    const order = pid !== null ? [...processTree(pid), ...everything] : everything;
    await killTree([...new Set(order)]);
    xvfb.kill("SIGTERM");
    for (let i = 0; i < 100 && xvfb.exitCode === null; i++) await sleep(20);
    rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- the clients -------------------------------------------------------------------------------

function gearyConfig(configHome, { login, host, imapPort, smtpPort }) {
  const dir = path.join(configHome, "geary", "account_01");
  mkdirSync(dir, { recursive: true });
  // Plain IMAP on the loopback listener (the server allows a login there): that client checks
  // certificates against the system's store only, which does not hold the testbed's CA.
  writeFileSync(path.join(dir, "geary.ini"), `[Metadata]
version=1
status=enabled

[Account]
ordinal=1
label=
prefetch_days=14
save_drafts=true
save_sent=true
sender_mailboxes=Bench <${login}>;
service_provider=other
signature=
use_signature=false

[Folders]
archive_folder=
drafts_folder=
junk_folder=
sent_folder=
trash_folder=

[Incoming]
credentials=custom
host=${host}
login=${login}
port=${imapPort}
remember_password=true
transport_security=none

[Outgoing]
credentials=use-incoming
host=${host}
port=${smtpPort}
remember_password=true
transport_security=none
`);
}

if (!BINARY || !BARE) throw new Error("TARNWICK_E2E_BINARY and TARNWICK_BARE_WEBVIEW name the two programs");
if (SHOTS) mkdirSync(SHOTS, { recursive: true });
const prepared = await prepareCachedData(BINARY, { accounts: 1, messages: MESSAGES, folders: { Archive: ARCHIVE } });
const scratch = mkdtempSync(path.join(tmpdir(), "tw-bench-side-"));
try {
  const account = prepared.accounts[0];
  const ourSecrets = [{ label: "Tarnwick Mail", attributes: ["service", "com.tarnwick.mail", "user", account.id], secret: account.password }];
  const ourEnv = { SSL_CERT_FILE: prepared.env.TESTBED_CA_FILE };
  const uncachedData = () => {
    const data = path.join(scratch, "data");
    rmSync(data, { recursive: true, force: true });
    cpSync(prepared.data, data, { recursive: true });
    rmSync(path.join(data, "com.tarnwick.mail", "cache"), { recursive: true, force: true });
    return data;
  };
  const PROBE = { view: "#root > *", frame: "section[aria-label] [aria-busy=true]", rows: "[role=listbox] [role=option]" };
  const probeEnv = Object.values(PROBE).join("\n");
  const probes = Object.fromEntries(Object.entries(PROBE).map(([k, v]) => [v, k]));
  // The window is 1360 x 860; the newest row is the list's first, below the list's header; the
  // reader begins right of the list.
  const ourClick = { dx: 460, dy: 160, readerDx: 700 };
  const clients = {
    ours: () => ({ command: BINARY, env: { ...ourEnv, XDG_DATA_HOME: prepared.data, TARNWICK_E2E_PAINT_PROBE: probeEnv },
      secrets: ourSecrets, probes, click: ourClick }),
    oursNoCache: () => ({ command: BINARY, env: { ...ourEnv, XDG_DATA_HOME: uncachedData(), TARNWICK_E2E_PAINT_PROBE: probeEnv },
      secrets: ourSecrets, probes, click: null }),
    bare: () => ({ command: BARE, env: {}, secrets: [], painted: true, click: null }),
  };

  if (GEARY) {
    const tb = prepared.env.TESTBED_DIR;
    const [login, password] = execFileSync(MAILSERVER, ["adduser", tb, "peer"], { encoding: "utf8" }).trim().split("\n");
    execFileSync(MAILSERVER, ["fill", tb, login, "INBOX", String(MESSAGES), "--seed", "40"]);
    execFileSync(MAILSERVER, ["fill", tb, login, "Archive", String(ARCHIVE), "--seed", "60"]);
    const home = path.join(scratch, "geary");
    gearyConfig(path.join(home, "config"), {
      login, host: prepared.env.TESTBED_HOST, imapPort: prepared.env.TESTBED_IMAP_PORT, smtpPort: prepared.env.TESTBED_SMTP_PORT,
    });
    const secrets = ["IMAP", "SMTP"].map((proto) => ({
      label: `Geary ${proto} password`,
      attributes: ["xdg:schema", "org.gnome.Geary", "proto", proto, "host", prepared.env.TESTBED_HOST, "login", login],
      secret: password,
    }));
    const gearyEnv = (data, cache) => {
      // Every start in a window of this program's size (its own default is narrower and folds the
      // reader over the list); nothing else of its settings is kept from one start to the next.
      const settings = path.join(home, "config", "glib-2.0", "settings");
      mkdirSync(settings, { recursive: true });
      writeFileSync(path.join(settings, "keyfile"), "[org/gnome/Geary]\nwindow-width=1360\nwindow-height=860\nwindow-maximize=false\n");
      return {
        HOME: home, XDG_CONFIG_HOME: path.join(home, "config"), XDG_DATA_HOME: data, XDG_CACHE_HOME: cache,
        GSETTINGS_BACKEND: "keyfile",
      };
    };
    const cachedData = path.join(home, "data"), cachedCache = path.join(home, "cache");
    // Its window's default size; the newest row is the first of its middle pane.
    const gearyClick = { dx: 480, dy: 90, readerDx: 810 };
    clients.geary = () => ({ command: GEARY, env: gearyEnv(cachedData, cachedCache), secrets, click: gearyClick });
    clients.gearyNoCache = () => {
      const data = path.join(scratch, "geary-fresh-data"), cache = path.join(scratch, "geary-fresh-cache");
      rmSync(data, { recursive: true, force: true });
      rmSync(cache, { recursive: true, force: true });
      return { command: GEARY, env: gearyEnv(data, cache), secrets, click: null };
    };
    // Its cache: one start left running long enough to take in the folders and the list.
    await runClient(clients.geary(), { idle: 20 });
  } else {
    console.log("Geary is not installed (GEARY_BINARY is empty): this program and the bare page only");
  }

  // ONLY: a comma-separated subset of the clients, to check one client's marks.
  if (process.env.ONLY) {
    const only = process.env.ONLY.split(",");
    for (const name of Object.keys(clients)) if (!only.includes(name)) delete clients[name];
  }
  // One unmeasured start each: the first start of any reads its files from disk.
  for (const make of Object.values(clients)) await runClient(make());
  const samples = Object.fromEntries(Object.keys(clients).map((k) => [k, []]));
  const loads = [loadavg()[0]];
  for (let round = 0; round < ROUNDS; round++) {
    const order = Object.entries(clients);
    if (round % 2 === 1) order.reverse();
    for (const [name, make] of order) {
      samples[name].push(await runClient(make(), { shotName: round === 0 ? name : null }));
    }
    loads.push(loadavg()[0]);
  }

  const ms = (x) => (x === undefined ? "—" : `${(x * 1000).toFixed(0)} ms`);
  const spread = (xs) => {
    const v = xs.filter((x) => x !== undefined && !Number.isNaN(x));
    return v.length ? `${ms(median(v))} (min ${ms(Math.min(...v))}, max ${ms(Math.max(...v))}, n ${v.length})` : "—";
  };
  console.log(`side by side, ${ROUNDS} rounds, alternating; INBOX ${MESSAGES} + Archive ${ARCHIVE} on the loopback testbed; screen read every ${SAMPLE_MS} ms`);
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  for (const [name, runs] of Object.entries(samples)) {
    console.log(`${name}:`);
    for (const mark of ["mapped", "rows", "body"]) {
      if (runs.some((r) => r.marks[mark] !== undefined)) console.log(`  screen: ${mark.padEnd(7)} ${spread(runs.map((r) => r.marks[mark]))}`);
    }
    for (const mark of ["mapped", "view", "frame", "rows", "painted"]) {
      if (runs.some((r) => r.probe[mark] !== undefined)) console.log(`  probe:  ${mark.padEnd(7)} ${spread(runs.map((r) => r.probe[mark]))}`);
    }
    if (runs.some((r) => r.probe.view !== undefined && r.probe.mapped !== undefined)) {
      console.log(`  probe:  window mapped → first view ${spread(runs.map((r) => r.probe.view - r.probe.mapped))}`);
    }
  }
  const ratio = (a, b, mark) => {
    const xs = (samples[a] ?? []).map((r, i) => r.marks[mark] / samples[b]?.[i]?.marks[mark]).filter(Number.isFinite);
    return xs.length ? `${median(xs).toFixed(2)}x (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)})` : "—";
  };
  console.log("medians of per-round ratios (screen):");
  console.log(`  ours no cache / ours cached, rows: ${ratio("oursNoCache", "ours", "rows")}`);
  console.log(`  ours cached rows / bare page painted: ${ratio("ours", "bare", "rows")}`);
  if (GEARY) {
    console.log(`  ours / Geary, no cache, rows: ${ratio("oursNoCache", "gearyNoCache", "rows")}`);
    console.log(`  ours / Geary, cached, rows: ${ratio("ours", "geary", "rows")}`);
    console.log(`  ours / Geary, click → body: ${ratio("ours", "geary", "body")}`);
  }

  for (const name of ["bare", "ours", ...(GEARY ? ["geary"] : [])].filter((n) => clients[n])) {
    const { memory, sharers, afterClickCpu, afterClickThreads, idleCpu, services } = await runClient(clients[name](), { idle: IDLE_SECONDS });
    const total = memory.reduce((s, p) => s + p.pss, 0);
    console.log(`${name}: CPU of the tree in the ${AFTER_CLICK_SECONDS} s after the screen settled: ${ms(afterClickCpu)}`);
    console.log(`  by thread: ${afterClickThreads.slice(0, 6).map(([key, cpu]) => `${key} ${ms(cpu)}`).join(", ")}`);
    console.log(`${name}: PSS of the tree after ${IDLE_SECONDS} s idle: ${(total / 1e6).toFixed(1)} MB; CPU while idle ${ms(idleCpu)}`);
    for (const p of memory) {
      console.log(`  ${p.name.padEnd(18)} ${(p.pss / 1e6).toFixed(1).padStart(6)} MB (anonymous ${(p.anon / 1e6).toFixed(1)}, files ${(p.file / 1e6).toFixed(1)}); CPU while idle ${ms(p.idleCpu)}`);
    }
    for (const p of services ?? []) console.log(`  (bus service) ${p.name.padEnd(16)} ${(p.pss / 1e6).toFixed(1).padStart(6)} MB`);
    const withServices = total + (services ?? []).reduce((s, p) => s + p.pss, 0);
    console.log(`${name}: PSS with the services its session started: ${(withServices / 1e6).toFixed(1)} MB`);
    if (sharers.length > 0) {
      console.log(`  NOT COMPARABLE: ${sharers.length} other processes mapped WebKit's libraries meanwhile and took their share of its pages: ${sharers.slice(0, 8).join(", ")}`);
    }
  }
} finally {
  prepared.stop();
  rmSync(scratch, { recursive: true, force: true });
}
