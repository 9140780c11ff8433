// A data directory as a signed-in user leaves it: accounts on the loopback
// testbed whose folder lists and INBOX message lists are in the program's
// caches, made by one warm-up run of the program itself (through its own
// commands), so the caches are in the program's own formats. Shared by the
// start-time and memory benchmarks.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inPage, startProgram } from "../e2e/driver.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const MAILSERVER = path.join(ROOT, "scripts/mailserver");

function readEnv(dir) {
  const env = {};
  for (const line of readFileSync(path.join(dir, "env"), "utf8").split("\n")) {
    const m = line.match(/^([A-Z0-9_]+)=(.*)$/);
    if (m) env[m[1]] = m[2].replace(/^'(.*)'$/, "$1");
  }
  return env;
}

// Adds the account and pages its INBOX in, older page after older page,
// until the cache holds `messages` summaries (the cache keeps at most 2,000).
const WARM_UP = `
  const [input, messages] = args;
  const invoke = (command, payload) => window.__TARNWICK__.invoke(command, payload);
  const added = await invoke("accounts_add", { input });
  if (!added.ok) throw new Error("accounts_add: " + JSON.stringify(added));
  const accountId = added.data.id;
  const folders = await invoke("mail_folders", { accountId });
  if (!folders.ok) throw new Error("mail_folders: " + JSON.stringify(folders));
  let page = await invoke("mail_list", { accountId, folder: "INBOX" });
  while (page.ok && page.data.hasMore && page.data.messages.length < messages) {
    const before = Math.min(...page.data.messages.map((m) => m.uid));
    page = await invoke("mail_list", { accountId, folder: "INBOX", opts: { before } });
  }
  if (!page.ok) throw new Error("mail_list: " + JSON.stringify(page));
  return { id: accountId, email: input.email, cached: page.data.messages.length };
`;

/**
 * Starts a testbed with `accounts` users of `messages` INBOX messages each
 * (and, per user, the messages of `folders`, by folder name) and signs them
 * all in with the program into a fresh data directory.
 */
export async function prepareCachedData(binary, { accounts, messages, folders = {} }) {
  const dir = mkdtempSync(path.join(tmpdir(), "tw-bench-testbed-"));
  const run = (...args) => execFileSync(MAILSERVER, args, { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
  run("start", dir);
  let data = null;
  const stopTestbed = () => {
    try {
      run("stop", dir);
    } finally {
      rmSync(dir, { recursive: true, force: true });
      if (data) rmSync(data, { recursive: true, force: true });
    }
  };
  try {
    const env = readEnv(dir);
    const users = [];
    for (let i = 0; i < accounts; i++) {
      const [user, password] = run("adduser", dir, `bench${i}`).trim().split("\n");
      run("fill", dir, user, "INBOX", String(messages), "--seed", String(40 + i));
      for (const [folder, count] of Object.entries(folders)) run("fill", dir, user, folder, String(count), "--seed", String(60 + i));
      users.push({ user, password });
    }
    data = mkdtempSync(path.join(tmpdir(), "tw-bench-data-"));
    process.env.XDG_DATA_HOME = data;
    process.env.SSL_CERT_FILE = env.TESTBED_CA_FILE;
    const server = {
      imapHost: env.TESTBED_HOST, imapPort: Number(env.TESTBED_IMAPS_PORT), imapSecurity: "tls",
      smtpHost: env.TESTBED_HOST, smtpPort: Number(env.TESTBED_SMTPS_PORT), smtpSecurity: "tls",
    };
    const signedIn = [];
    const { driver, stop } = await startProgram(binary);
    try {
      await driver.manage().setTimeouts({ script: 300000 });
      for (const [i, { user, password }] of users.entries()) {
        const input = { name: `Bench ${i}`, email: user, password, server };
        const account = await inPage(driver, WARM_UP, input, messages);
        if (account.thrown) throw new Error(account.thrown);
        // The password goes along for benchmarks that give each start a keyring of its own.
        signedIn.push({ ...account, password });
      }
    } finally {
      await stop();
    }
    return { env, data, accounts: signedIn, stop: stopTestbed };
  } catch (e) {
    stopTestbed();
    throw e;
  }
}

// The process and everything it started, by parent links in /proc.
export function processTree(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

// Ends the process and everything it started: SIGTERM to the process, up to
// 5 s for the tree to go, then SIGKILL to what is left, so that every process
// of one run is gone before the next run starts.
export async function endProcessTree(child) {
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
}

const TICKS = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;

/** CPU seconds (user + system, with reaped children) and the memory lines of one process. */
/** A process's proportional set size, split into anonymous and file pages; null once it has ended. */
export function pssOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kb = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    return { pid, name, pss: kb("Pss") * 1024, anon: kb("Pss_Anon") * 1024, file: kb("Pss_File") * 1024 };
  } catch {
    return null;
  }
}

// The libraries whose pages every WebKitGTK process maps: a process outside the measured tree that
// maps them too takes its share of their pages, and the tree's PSS comes out lower than alone.
const SHARED_ENGINE = /\/lib(webkit2gtk|javascriptcoregtk)-[^/]*\.so/;

/**
 * The processes outside `tree` that map WebKit's libraries now, as "name (pid)". Figures of PSS
 * taken while any run are not comparable with figures taken on a machine without them.
 */
export function otherEngineProcesses(tree) {
  const own = new Set(tree);
  const others = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || own.has(Number(entry))) continue;
    try {
      if (!SHARED_ENGINE.test(readFileSync(`/proc/${entry}/maps`, "utf8"))) continue;
      others.push(`${readFileSync(`/proc/${entry}/comm`, "utf8").trim()} (${entry})`);
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return others;
}

/**
 * The processes that a private D-Bus session started, found by the bus address they inherit: those
 * the bus activated run apart from the session's process tree (the daemon lets them go to init).
 */
export function sessionProcesses(busAddress) {
  if (!busAddress) return [];
  const marker = `DBUS_SESSION_BUS_ADDRESS=${busAddress}\0`;
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").includes(marker)) found.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

export function processFigures(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    // utime, stime, cutime, cstime are fields 14-17 of stat; here 11-14 after the name and state.
    const cpu = [11, 12, 13, 14].reduce((sum, i) => sum + Number(fields[i]), 0) / TICKS;
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    const name = status.match(/^Name:\s+(.*)$/m)?.[1] ?? "?";
    return {
      pid, name, cpu, rss: kb("VmRSS") * 1024, hwm: kb("VmHWM") * 1024,
      // Private memory apart from the mapped files (libraries, fonts) any GTK and WebKitGTK process shares.
      anon: kb("RssAnon") * 1024, file: kb("RssFile") * 1024,
    };
  } catch {
    return null;
  }
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
