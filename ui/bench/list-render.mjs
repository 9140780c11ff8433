// How long the message list takes from the back end's reply to painted rows,
// in the program's own web view: 2,000 stored messages in each of two folders,
// every one its own conversation (the most rows). Not a test: it prints figures.
// The list draws the rows in view, so "painted" means those rows on screen.
//
// The program's commands are answered inside the page by intercepting the
// bridge's message channel, so the figures are the page's work alone.
import { By, until } from "selenium-webdriver";
import { inPage, startProgram } from "../e2e/driver.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const MESSAGES = 2000;
const ROUNDS = 5;

const INSTALL = `
  const [count] = args;
  const channel = window.webkit.messageHandlers.tarnwick;
  const forward = channel.postMessage.bind(channel);
  const messages = (folder) => Array.from({ length: count }, (_, i) => ({
    accountId: "bench", folder, uid: count - i, messageId: "<" + folder + i + "@bench>", references: [],
    subject: folder + " message " + i, from: { name: "Sender " + (i % 97), address: "s" + (i % 97) + "@example.org" },
    to: [{ address: "bench@tarnwick.de" }], cc: [],
    date: new Date(Date.UTC(2026, 0, 1) - i * 60000).toISOString(),
    seen: i % 3 !== 0, flagged: i % 11 === 0, answered: false, draft: false, hasAttachments: i % 7 === 0, size: 2048,
  }));
  const pages = { INBOX: messages("INBOX"), Bench2: messages("Bench2") };
  const account = { id: "bench", name: "Bench", email: "bench@tarnwick.de", color: "#2563eb", signature: "", aliases: [], notify: true,
    server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" } };
  const folders = [
    { path: "INBOX", name: "INBOX", delimiter: "/", specialUse: "inbox", unseen: 0, selectable: true },
    { path: "Bench2", name: "Bench2", delimiter: "/", unseen: 0, selectable: true },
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
      const page = { folder: a.folder, total: count, messages: pages[a.folder], hasMore: false, fromCache: true };
      if (!a.opts) return shown.then(() => ({ ok: true, data: { ...page, fromCache: false } }));
      const reply = performance.now();
      shown = painted(count, a.folder).then((at) => {
        window.__bench.runs.push({ folder: a.folder, reply, ...at });
      });
      return { ok: true, data: page };
    },
  };
  channel.postMessage = (parts) => {
    const [, command, payload] = parts;
    const answer = answers[command];
    return answer ? Promise.resolve(answer(JSON.parse(payload || "{}"))) : forward(parts);
  };
  return channel.postMessage !== forward;
`;

async function waitForRuns(driver, n) {
  await driver.wait(async () => (await inPage(driver, "return window.__bench.runs.length;")) >= n, 30000);
  return inPage(driver, "return window.__bench.runs;");
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const { driver, stop } = await startProgram(BINARY);
try {
  if (!(await inPage(driver, INSTALL, MESSAGES))) throw new Error("the bridge channel could not be intercepted");
  await driver.wait(until.elementLocated(By.id("email")), 10000);
  await driver.findElement(By.id("email")).sendKeys("bench@tarnwick.de");
  await driver.findElement(By.id("password")).sendKeys("x");
  await driver.findElement(By.css("button[type=submit]")).click();
  await waitForRuns(driver, 1);

  // The click is made inside the page, so the driver's own round trip is not counted.
  const switches = [];
  for (let i = 0; i < ROUNDS * 2; i++) {
    const clicked = await inPage(
      driver,
      `const [label] = args;
       const row = [...document.querySelectorAll("nav button")].find((b) =>
         label === "Bench2" ? b.textContent === "Bench2" : /^(Posteingang|Inbox)/.test(b.textContent));
       const at = performance.now();
       row.click();
       return at;`,
      i % 2 === 0 ? "Bench2" : "INBOX",
    );
    const runs = await waitForRuns(driver, i + 2);
    switches.push(runs[i + 1].painted - clicked);
  }
  const runs = await inPage(driver, "return window.__bench.runs;");
  const figures = (xs) => `median ${median(xs).toFixed(1)}, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}`;
  console.log(`rows: ${MESSAGES} per folder, ${runs.length} loads`);
  console.log(`reply to painted rows, ms: ${figures(runs.map((r) => r.painted - r.reply))}`);
  console.log(`  reply to rows in the document: ${figures(runs.map((r) => r.inDocument - r.reply))}`);
  console.log(`  rows in the document to painted: ${figures(runs.map((r) => r.painted - r.inDocument))}`);
  console.log(`folder switch (click to painted rows), ms: ${figures(switches)}`);
} finally {
  await stop();
}
