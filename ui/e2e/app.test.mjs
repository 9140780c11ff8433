// End-to-end flows of the program's window: the test build of the program
// (started with --automation) under WebKitWebDriver, driven by selenium.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { inPage, PAGE, startProgram } from "./driver.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:; " +
  "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; frame-src 'self' about:; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'";

describe("the program's window", () => {
  let driver;
  let stop;

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    ({ driver, stop } = await startProgram(BINARY));
  });

  after(async () => {
    if (stop) await stop();
  });

  it("loads the page and exactly the nine embedded files under the page policy", async () => {
    assert.equal(await driver.getCurrentUrl(), PAGE);
    assert.equal(await driver.getTitle(), "Tarnwick Mail");
    const files = await inPage(
      driver,
      `const paths = new Set([location.pathname]);
       document.querySelectorAll("script[src]").forEach((s) => paths.add(new URL(s.src).pathname));
       document.querySelectorAll("link[rel=stylesheet], link[rel=modulepreload]").forEach((l) => paths.add(new URL(l.href).pathname));
       for (const sheet of document.styleSheets) {
         for (const rule of sheet.cssRules) {
           if (!(rule instanceof CSSFontFaceRule)) continue;
           const m = rule.style.getPropertyValue("src").match(/url\\("?([^")]+)"?\\)/);
           if (m) paths.add(new URL(m[1], sheet.href).pathname);
         }
       }
       const out = [];
       for (const path of [...paths].sort()) {
         const r = await fetch(path);
         const body = await r.arrayBuffer();
         out.push({ path, status: r.status, type: r.headers.get("content-type"),
                    policy: r.headers.get("content-security-policy"),
                    nosniff: r.headers.get("x-content-type-options"), size: body.byteLength });
       }
       const faces = [["400 1em Geist"], ["500 1em Geist"], ["600 1em Geist"],
                      ["300 1em 'Geist Mono'"], ["700 1em 'Bricolage Grotesque'"]];
       const fonts = [];
       for (const [face] of faces) fonts.push((await document.fonts.load(face)).length);
       return { out, fonts };`,
    );
    const kind = (path) => path.replace(/-[A-Za-z0-9_-]{8}\./, "-#.");
    files.out.sort((a, b) => (kind(a.path) < kind(b.path) ? -1 : 1));
    const kinds = files.out.map((f) => kind(f.path));
    assert.deepEqual(kinds, [
      "/assets/app-#.js",
      "/assets/bricolage-grotesque-var-#.woff2",
      "/assets/geist-400-#.woff2",
      "/assets/geist-500-#.woff2",
      "/assets/geist-600-#.woff2",
      "/assets/geist-mono-var-#.woff2",
      "/assets/index-#.css",
      "/assets/index-#.js",
      "/index.html",
    ]);
    for (const f of files.out) {
      assert.equal(f.status, 200, f.path);
      assert.equal(f.policy, POLICY, f.path);
      assert.equal(f.nosniff, "nosniff", f.path);
      assert.ok(f.size > 0, f.path);
    }
    assert.deepEqual(
      files.out.map((f) => f.type),
      ["text/javascript; charset=utf-8", ...Array(5).fill("font/woff2"), "text/css; charset=utf-8",
        "text/javascript; charset=utf-8", "text/html; charset=utf-8"],
    );
    assert.deepEqual(files.fonts, [1, 1, 1, 1, 1], "every font face loads");
  });

  it("runs no inline script while inline styles apply", async () => {
    const result = await inPage(
      driver,
      `const script = document.createElement("script");
       script.textContent = "window.__inlineRan = true;";
       document.body.appendChild(script);
       const box = document.createElement("div");
       box.setAttribute("style", "width: 123px");
       document.body.appendChild(box);
       const style = document.createElement("style");
       style.textContent = "#probe-inline { height: 45px; }";
       document.head.appendChild(style);
       box.id = "probe-inline";
       await new Promise((r) => setTimeout(r, 50));
       const s = getComputedStyle(box);
       return { ran: window.__inlineRan === true, width: s.width, height: s.height };`,
    );
    assert.deepEqual(result, { ran: false, width: "123px", height: "45px" });
  });

  it("answers no file for a path that is not embedded", async () => {
    const answers = await inPage(
      driver,
      `const out = [];
       const paths = ["/assets/missing.js", "/", "/index.html/", "/assets/../src/main.tsx", "/INDEX.HTML",
        // A large reply is fetched by the random name its call was answered with, once.
        "/.reply/0123456789abcdef0123456789abcdef", "/.reply/"];
      for (const path of paths) {
         const r = await fetch(path);
         out.push([r.status, (await r.arrayBuffer()).byteLength]);
       }
       return out;`,
    );
    assert.deepEqual(answers, Array(7).fill([404, 0]));
  });

  it("reads the installed version through the bridge", async () => {
    assert.equal(await inPage(driver, `return window.__TARNWICK__.call("app.version");`), "1.0.0-beta.6");
  });

  it("rejects an unknown command naming it, and framework commands the page may not use", async () => {
    const unknown = await inPage(driver, `return window.__TARNWICK__.invoke("mail_nope", { a: 1 });`);
    assert.deepEqual(unknown, { thrown: "unknown command mail_nope" });
    for (const command of ["process.exit", "dialog.open", "window.minimize", "app.exit"]) {
      const refused = await inPage(driver, `return window.__TARNWICK__.call(arguments[0]);`, command);
      assert.deepEqual(refused, { thrown: `${command} not allowed` });
    }
  });

  it("keeps the bridge out of frames", async () => {
    const frame = await inPage(
      driver,
      `const frame = document.createElement("iframe");
       frame.src = "/index.html";
       const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
       document.body.appendChild(frame);
       await loaded;
       const w = frame.contentWindow;
       const bridge = w.__TARNWICK__ === undefined ? "absent" : "present";
       let direct;
       try {
         direct = await w.webkit.messageHandlers.tarnwick.postMessage(["guess", "app.version", ""]);
       } catch (e) {
         direct = String(e.message);
       }
       frame.remove();
       return { bridge, direct };`,
    );
    assert.deepEqual(frame, { bridge: "absent", direct: "not allowed" });
  });

  it("delivers an event emitted on a worker thread to a page listener", async () => {
    const payload = { type: "newMail", accountId: "a1", folder: "x'); throw 1; //\u2028\"</script>" };
    const received = await inPage(
      driver,
      `const payload = arguments[0];
       let stop;
       const got = new Promise((resolve) => {
         window.__TARNWICK__.listen("mail-event", (record) => resolve(record.payload)).then((s) => (stop = s));
       });
       await new Promise((r) => setTimeout(r, 0));
       while (!stop) await new Promise((r) => setTimeout(r, 10));
       await window.__TARNWICK__.invoke("e2e_emit", payload);
       const value = await got;
       stop();
       return value;`,
      payload,
    );
    assert.deepEqual(received, payload);
  });

  it("shows the sign-in view without a back end, inside and outside the application", async () => {
    const headings = await inPage(
      driver,
      `const frame = document.createElement("iframe");
       frame.src = "/index.html";
       const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
       document.body.appendChild(frame);
       await loaded;
       const heading = async (doc) => {
         for (let i = 0; i < 200; i++) {
           const h = doc.querySelector("h1");
           if (h) return h.textContent;
           await new Promise((r) => setTimeout(r, 25));
         }
         return null;
       };
       const result = { top: await heading(document), frame: await heading(frame.contentDocument) };
       frame.remove();
       return result;`,
    );
    const signIn = /^(Postfach verbinden|Connect your mailbox)$/;
    assert.match(headings.top, signIn);
    assert.match(headings.frame, signIn);
  });

  it("runs the page's web content inside the bubblewrap sandbox", () => {
    const sandboxed = readdirSync("/proc")
      .filter((pid) => /^\d+$/.test(pid))
      .map((pid) => {
        // A process may end between the listing and the read: it has no command line then.
        try {
          return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
        } catch {
          return [];
        }
      })
      .some((argv) => argv.length > 0 && argv[0].endsWith("bwrap") && argv.some((a) => a.includes("WebKitWebProcess")));
    assert.ok(sandboxed, "a WebKitWebProcess runs under bwrap");
  });

  it("takes a second launch's mailto: links and tells the page", async () => {
    const result = await inPage(
      driver,
      `let told = 0;
       await window.__TARNWICK__.listen("mailto", () => { told += 1; });
       window.__secondLaunchTold = () => told;
       return "listening";`,
    );
    assert.equal(result, "listening");
    const second = spawn(BINARY, ["MAILTO:Someone@example.com?subject=Hi", "--hidden", "https://x.example/"], {
      cwd: "/tmp",
      stdio: "ignore",
    });
    const code = await new Promise((resolve) => second.on("exit", resolve));
    assert.equal(code, 0, "the second launch ends at once");
    const taken = await inPage(
      driver,
      `for (let i = 0; i < 200 && window.__secondLaunchTold() === 0; i++) await new Promise((r) => setTimeout(r, 25));
       return { told: window.__secondLaunchTold(), urls: await window.__TARNWICK__.invoke("take_mailto") };`,
    );
    assert.deepEqual(taken, { told: 1, urls: ["MAILTO:Someone@example.com?subject=Hi"] });
    assert.deepEqual(await inPage(driver, `return window.__TARNWICK__.invoke("take_mailto");`), []);
  });
});
