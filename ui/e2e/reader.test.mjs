// The reader end to end against the loopback testbed: a hostile HTML message
// runs nothing, opens nothing and fetches nothing until its remote content is
// allowed; the message frame's sandbox keeps script away from the page's
// bridge; the frame grows to its document; links leave through the external
// opener; printing goes to a hidden frame of its own.
//
// Remote images point at a tracker the test runs on 127.0.0.1, which logs
// every request it gets. The test build records the links the program hands
// to the desktop instead of opening them; the page reads the record back with
// "e2e_records".
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import { inPage, PAGE, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;

const HOSTILE = "Quarterly figures from the tracker";
const LONG = "Minutes of the long planning meeting";
const LINK = "https://example.org/reader-link?from=mail";
const MESSAGE_SANDBOX = "allow-same-origin allow-popups";
const PRINT_SANDBOX = "allow-same-origin allow-modals";

// Appends HTML messages to the INBOX of the first account, unseen and dated now.
const APPEND = String.raw`
import imaplib, json, ssl, sys, time
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
for m in request["messages"]:
    message = EmailMessage()
    message["From"] = env["TESTBED_USER2"]
    message["To"] = env["TESTBED_USER1"]
    message["Subject"] = m["subject"]
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid()
    message.set_content(m["text"])
    message.add_alternative(m["html"], subtype="html")
    imap.append("INBOX", None, imaplib.Time2Internaldate(time.time()), message.as_bytes())
imap.logout()
print("[]")
`;

// A 1×1 transparent PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
  "base64",
);

/**
 * A loopback HTTP server that logs each request's path and arrival time, and
 * the arrival time of each connection (a connection alone tells the sender
 * that the message was opened, and from where).
 */
function startTracker() {
  const log = [];
  const connections = [];
  const server = http.createServer((request, response) => {
    log.push({ path: request.url, at: Date.now() });
    if (request.url.startsWith("/pixel.png")) {
      response.writeHead(200, { "Content-Type": "image/png", "Cache-Control": "no-store" });
      response.end(PIXEL);
    } else {
      response.writeHead(204, { "Cache-Control": "no-store" });
      response.end();
    }
  });
  server.on("connection", () => connections.push(Date.now()));
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}`, log, connections, stop: () => server.close() });
    });
  });
}

// Everything a message could try to run, open, submit or fetch, each aimed at
// the tracker or at the page.
function hostileHtml(tracker) {
  return [
    '<p id="hostile-marker">The figures are in the table below.</p>',
    `<script>parent.__hostile = "script"; fetch("${tracker}/script-fetch"); window.open("${tracker}/script-open"); top.location = "${tracker}/script-navigate";</script>`,
    `<img id="broken" src="data:," onerror="parent.__hostile = 'onerror'; new Image().src = '${tracker}/onerror';">`,
    `<meta http-equiv="refresh" content="0;url=${tracker}/refresh">`,
    `<form action="${tracker}/form" method="get"><input name="q" value="1"><button id="hostile-submit" type="submit">Send</button></form>`,
    `<link rel="preconnect" href="${tracker}/">`,
    `<img id="tracker" src="${tracker}/pixel.png" width="1" height="1" alt="">`,
    // an image whose server does not answer: it keeps the size it declares
    '<img id="declared" src="http://127.0.0.1:9/banner.png" width="600" height="120" alt="Banner">',
    `<p><a id="out" href="${LINK}" target="_top">Read online</a></p>`,
  ].join("\n");
}

function longHtml() {
  const paragraphs = [];
  for (let i = 1; i <= 160; i++) {
    paragraphs.push(`<p>Item ${i}: the group went through the schedule, the budget and the open questions once more.</p>`);
  }
  return `<h1>Minutes</h1>${paragraphs.join("")}<p id="long-end">End of the minutes.</p>`;
}

// The links the program handed to the desktop's opener.
const openedLinks = async (driver) => {
  const reply = await inPage(driver, `return window.__TARNWICK__.invoke("e2e_records");`);
  assert.ok(Array.isArray(reply), JSON.stringify(reply));
  return reply.filter((r) => r.kind === "open-url");
};

// Lets queued tasks of the page and its frames run: two rendering frames and
// a task after them.
const settle = (driver) =>
  inPage(driver, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));`);

describe("reader end to end on the testbed", () => {
  let driver;
  let stop;
  let testbed;
  let tracker;
  let page;

  const frameOf = (subject) => `section[aria-label^='${subject}'] iframe`;
  // The message frame's document once it has finished loading, described.
  const frameState = (subject) =>
    inPage(
      driver,
      `const frame = document.querySelector(arguments[0]);
       const doc = frame && frame.contentDocument;
       // Until the message document has loaded, the frame shows an empty one.
       if (!doc || doc.URL !== "about:srcdoc" || doc.readyState !== "complete" || !doc.body) return null;
       const tracker = doc.getElementById("tracker");
       return {
         sandbox: frame.getAttribute("sandbox"),
         url: doc.URL,
         policy: doc.querySelector("meta[http-equiv=Content-Security-Policy]")?.content ?? null,
         scripts: doc.querySelectorAll("script").length,
         onerror: doc.querySelectorAll("img[onerror]").length,
         forms: doc.querySelectorAll("form").length,
         refresh: doc.querySelectorAll("meta[http-equiv=refresh]").length,
         marker: doc.getElementById("hostile-marker")?.textContent ?? null,
         trackerLoaded: tracker ? tracker.complete && tracker.naturalWidth > 0 : null,
         declared: (() => {
           const img = doc.getElementById("declared");
           if (!img || !img.complete) return null;
           const box = img.getBoundingClientRect();
           return { broken: img.naturalWidth === 0, width: Math.round(box.width), height: Math.round(box.height) };
         })(),
         hostile: window.__hostile ?? null,
         pageUrl: location.href,
       };`,
      frameOf(subject),
    );
  const loadedFrame = (subject) => page.waitFor(() => frameState(subject), `the frame of "${subject}" loaded`);
  const trackerPaths = () => tracker.log.map((entry) => entry.path);
  const bannerButtons = async (subject) => {
    const found = [];
    for (const b of await page.$$(`section[aria-label^='${subject}'] button`)) {
      if (/^(Load remote content|Externe Inhalte laden)$/.test((await page.textOf(b)).trim())) found.push(b);
    }
    return found;
  };
  // Allows the message's remote content and waits for the tracker image.
  const allowRemote = async (subject) => {
    const [button] = await page.waitFor(async () => {
      const found = await bannerButtons(subject);
      return found.length > 0 ? found : null;
    }, "the remote-content banner");
    await button.click();
    await page.waitFor(async () => (await frameState(subject))?.trackerLoaded === true, "the tracker image loaded");
  };

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    tracker = await startTracker();
    testbed = startTestbed();
    testbed.python(APPEND, {
      messages: [
        { subject: HOSTILE, text: "The figures are in the HTML part.", html: hostileHtml(tracker.base) },
        { subject: LONG, text: "The minutes are in the HTML part.", html: longHtml() },
      ],
    });
    process.env.XDG_DATA_HOME = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    ({ driver, stop } = await startProgram(BINARY));
    page = pageOf(driver);
    await signIn(page, testbed.env);
  });

  after(async () => {
    if (stop) await stop();
    if (testbed) testbed.stop();
    if (tracker) tracker.stop();
  });

  it("runs, opens, submits and fetches nothing of a hostile message until remote content is allowed", async () => {
    await page.waitForOption(HOSTILE);
    await page.openConversation(HOSTILE);
    const opened = await loadedFrame(HOSTILE);
    // The hostile markup reached the frame as it was sent: the frame itself contains it.
    assert.equal(opened.marker, "The figures are in the table below.");
    assert.deepEqual(
      [opened.scripts, opened.onerror, opened.forms, opened.refresh],
      [1, 1, 1, 1],
      "script, onerror image, form and refresh are in the frame's document",
    );
    assert.equal(opened.sandbox, MESSAGE_SANDBOX);
    assert.match(opened.policy, /img-src data:;/);
    assert.equal(opened.trackerLoaded, false);

    // A user pressing the form's button submits nothing.
    await driver.switchTo().frame(await driver.findElement(By.css(frameOf(HOSTILE))));
    await driver.findElement(By.css("#hostile-submit")).click();
    await driver.switchTo().defaultContent();
    await settle(driver);

    const blocked = await frameState(HOSTILE);
    assert.equal(blocked.url, "about:srcdoc", "the frame did not navigate");
    assert.equal(blocked.pageUrl, PAGE, "the page did not navigate");
    assert.equal(blocked.hostile, null, "nothing in the message ran");
    assert.deepEqual(trackerPaths(), [], "no request reached the tracker");
    assert.deepEqual(tracker.connections, [], "nothing connected to the tracker");
    assert.deepEqual(await openedLinks(driver), [], "no link was opened");

    const allowedAt = Date.now();
    await allowRemote(HOSTILE);
    const allowed = await frameState(HOSTILE);
    assert.match(allowed.policy, /img-src data: https: http:;/);
    assert.equal(allowed.hostile, null, "still nothing ran after the reload");
    const pixels = tracker.log.filter((entry) => entry.path === "/pixel.png");
    assert.ok(pixels.length >= 1 && pixels.every((entry) => entry.at >= allowedAt), JSON.stringify(tracker.log));
    assert.deepEqual([...new Set(trackerPaths())], ["/pixel.png"], "only the image was fetched");
    assert.equal((await bannerButtons(HOSTILE)).length, 0, "the banner is gone");
    const declared = await page.waitFor(async () => (await frameState(HOSTILE))?.declared, "the unreachable image given up");
    assert.ok(declared.broken && declared.height === 120 && declared.width <= 600 && declared.width > 120, JSON.stringify(declared));
  });

  it("hands a clicked https link to the external opener and stays on the page", async () => {
    await loadedFrame(HOSTILE);
    await driver.switchTo().frame(await driver.findElement(By.css(frameOf(HOSTILE))));
    await driver.findElement(By.css("#out")).click();
    await driver.switchTo().defaultContent();
    const opened = await page.waitFor(async () => {
      const found = await openedLinks(driver);
      return found.length > 0 ? found : null;
    }, "the link at the external opener");
    assert.deepEqual(opened, [{ kind: "open-url", detail: LINK }]);
    assert.equal(await driver.getCurrentUrl(), PAGE);
    const state = await frameState(HOSTILE);
    assert.equal(state.url, "about:srcdoc");
    assert.equal(state.pageUrl, PAGE);
    assert.equal(state.hostile, null);
    assert.ok(!trackerPaths().some((p) => !p.startsWith("/pixel.png")), JSON.stringify(trackerPaths()));
  });

  it("keeps script in a frame with the message frame's sandbox away from the page's bridge", async () => {
    const { sandbox } = await loadedFrame(HOSTILE);
    assert.equal(sandbox, MESSAGE_SANDBOX);
    // Every way a document can start script, aimed at the page and its
    // bridge; the document carries no policy of its own, so only the sandbox
    // (and the page's policy) stand in the way.
    const probe = [
      `<body onload="parent.__probe = 'body-onload'">`,
      `<script>parent.__probe = "script"; parent.__TARNWICK__.invoke("e2e_emit", { probe: true });</script>`,
      `<script>window.webkit.messageHandlers.tarnwick.postMessage(["", "e2e_emit", "{}"]); parent.__probe = "channel";</script>`,
      `<img src="data:," onerror="parent.__probe = 'img-onerror'">`,
      `<svg onload="parent.__probe = 'svg-onload'"></svg>`,
      `<details open ontoggle="parent.__probe = 'details-ontoggle'"><summary>s</summary></details>`,
      `<input autofocus onfocus="parent.__probe = 'autofocus'">`,
      `<iframe srcdoc="&lt;script&gt;top.__probe = 'nested-frame'&lt;/script&gt;"></iframe>`,
      `<meta http-equiv="refresh" content="0;url=javascript:parent.__probe = 'refresh'">`,
      `<a id="js-link" href="javascript:parent.__probe = 'js-link'">js</a>`,
      `<form action="javascript:parent.__probe = 'form'"><button id="js-form">go</button></form>`,
      `<p id="probe-marker">probe</p></body>`,
    ].join("");
    const built = await inPage(
      driver,
      `const [sandbox, srcdoc] = arguments;
       const frame = document.createElement("iframe");
       frame.id = "e2e-probe";
       frame.setAttribute("sandbox", sandbox);
       frame.srcdoc = srcdoc;
       await new Promise((resolve) => { frame.addEventListener("load", resolve, { once: true }); document.body.appendChild(frame); });
       return frame.contentDocument.getElementById("probe-marker")?.textContent ?? null;`,
      sandbox,
      probe,
    );
    assert.equal(built, "probe");
    // The links a user clicks inside the frame run nothing either.
    await driver.switchTo().frame(await driver.findElement(By.css("#e2e-probe")));
    await driver.findElement(By.css("#js-link")).click();
    await driver.findElement(By.css("#js-form")).click();
    await driver.switchTo().defaultContent();
    await settle(driver);
    const after = await inPage(
      driver,
      `const frame = document.getElementById("e2e-probe");
       const result = { probe: window.__probe ?? null, url: frame.contentDocument.URL };
       frame.remove();
       return result;`,
    );
    assert.deepEqual(after, { probe: null, url: "about:srcdoc" });

    // The sandbox alone stops script the page's own policy allows: the
    // program's own page in such a frame stays inert, and starts once
    // scripts are allowed.
    const ownPage = await inPage(
      driver,
      `const load = (sandbox) => new Promise((resolve) => {
         const frame = document.createElement("iframe");
         frame.setAttribute("sandbox", sandbox);
         frame.src = "/index.html";
         frame.addEventListener("load", () => resolve(frame), { once: true });
         document.body.appendChild(frame);
       });
       const inert = await load(arguments[0]);
       const running = await load(arguments[0] + " allow-scripts");
       // A module script runs after the parse; the started page marks its root.
       for (let i = 0; i < 600 && !running.contentDocument.documentElement.hasAttribute("data-theme"); i++) {
         await new Promise((r) => setTimeout(r, 50));
       }
       const state = (frame) => ({
         theme: frame.contentDocument.documentElement.getAttribute("data-theme"),
         drawn: frame.contentDocument.getElementById("root")?.childElementCount > 0,
       });
       const result = { inert: state(inert), running: state(running) };
       inert.remove();
       running.remove();
       return result;`,
      sandbox,
    );
    assert.deepEqual(ownPage.inert, { theme: null, drawn: false });
    assert.ok(ownPage.running.theme, JSON.stringify(ownPage));
    assert.equal((await openedLinks(driver)).length, 1, "no link opened besides the one clicked before");
  });

  it("grows the message frame to its document's height", async () => {
    await page.waitForOption(LONG);
    await page.openConversation(LONG);
    const measure = () =>
      inPage(
        driver,
        `const frame = document.querySelector(arguments[0]);
         const doc = frame && frame.contentDocument;
         if (!doc || doc.readyState !== "complete" || !doc.getElementById("long-end")) return null;
         return { frame: frame.getBoundingClientRect().height, document: doc.documentElement.scrollHeight,
                  width: frame.getBoundingClientRect().width };`,
        frameOf(LONG),
      );
    const fits = (m) => m && m.document > 2000 && Math.abs(m.frame - m.document) <= 1;
    const wide = await page.waitFor(async () => {
      const m = await measure();
      return fits(m) ? m : null;
    }, "the frame as tall as its document");

    // A narrower pane wraps the text onto more lines: the frame follows.
    const rect = await driver.manage().window().getRect();
    try {
      await driver.manage().window().setRect({ width: 1000, height: rect.height });
      const narrow = await page.waitFor(async () => {
        const m = await measure();
        return fits(m) && m.width < wide.width && m.document > wide.document ? m : null;
      }, "the frame follows its document in a narrower window");
      assert.ok(narrow.document > wide.document);
    } finally {
      await driver.manage().window().setRect({ width: rect.width, height: rect.height });
    }
  });

  it("prints the message from a hidden frame of its own, not the page", async () => {
    await page.openConversation(HOSTILE);
    await loadedFrame(HOSTILE);
    await allowRemote(HOSTILE);
    const fetchedBefore = tracker.log.length;
    // WebKitGTK drops every print request of a view under automation before
    // it reaches the program, so the request is taken where the page makes
    // it: the page's own print, and that of each frame as it loads (before
    // the program's load handler can call it), note their target and return
    // at once, as print() does when the user closes the dialog.
    await inPage(
      driver,
      `window.__printed = [];
       const note = (view, target) => {
         view.print = () => window.__printed.push(target());
       };
       note(window, () => ({ target: "page", url: location.href }));
       document.addEventListener("load", (event) => {
         const frame = event.target;
         if (!(frame instanceof HTMLIFrameElement) || !frame.contentWindow) return;
         note(frame.contentWindow, () => {
           const doc = frame.contentDocument;
           return {
             target: "frame",
             sandbox: frame.getAttribute("sandbox"),
             hidden: frame.getAttribute("aria-hidden"),
             focused: document.activeElement === frame,
             url: doc.URL,
             title: doc.title,
             policy: doc.querySelector("meta[http-equiv=Content-Security-Policy]")?.content ?? null,
             heading: doc.querySelector("h1")?.textContent ?? null,
             marker: doc.getElementById("hostile-marker")?.textContent ?? null,
             trackerLoaded: doc.getElementById("tracker")?.naturalWidth > 0,
           };
         });
       }, true);`,
    );
    const printButton = await page.shown(
      `section[aria-label^='${HOSTILE}'] [role=toolbar] button[title=Print], section[aria-label^='${HOSTILE}'] [role=toolbar] button[title=Drucken]`,
    );
    await printButton.click();
    const printed = await page.waitFor(async () => {
      const found = await inPage(driver, `return window.__printed;`);
      return found.length > 0 ? found : null;
    }, "a print request");
    assert.deepEqual(printed, [
      {
        target: "frame",
        sandbox: PRINT_SANDBOX,
        hidden: "true",
        focused: true,
        url: "about:srcdoc",
        title: HOSTILE,
        policy: "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'none'",
        heading: HOSTILE,
        marker: "The figures are in the table below.",
        trackerLoaded: false,
      },
    ]);
    // The frame goes half a second after the dialog closed. The message's script never
    // ran, and its remote image, allowed in the reader, was not fetched for
    // the print: the frame had loaded, images and all, before it printed.
    await page.waitFor(
      async () => (await inPage(driver, `return document.querySelectorAll("iframe[sandbox='${PRINT_SANDBOX}']").length;`)) === 0,
      "the print frame removed",
    );
    assert.equal(await inPage(driver, `return window.__hostile ?? null;`), null);
    assert.equal(tracker.log.length, fetchedBefore, JSON.stringify(tracker.log.slice(fetchedBefore)));
    assert.equal(await driver.getCurrentUrl(), PAGE);
  });
});
