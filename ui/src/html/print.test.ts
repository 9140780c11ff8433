import { afterEach, describe, expect, it, vi } from "vitest";
import type { MessageDetail } from "../api/types";
import { formatFullDate } from "../lib/format";
import { PRINT_POLICY, PRINT_STYLE, printDocument, printMessage } from "./print";

function detail(fields: Partial<MessageDetail> = {}): MessageDetail {
  return {
    accountId: "a",
    folder: "INBOX",
    uid: 1,
    subject: "Q&A <draft>",
    from: { name: "Ann \"A\"", address: "ann@x.de" },
    to: [{ address: "b@y.de" }, { name: "C", address: "c@y.de" }],
    cc: [],
    bcc: [],
    replyTo: [],
    date: "2026-03-04T10:20:00.000Z",
    references: [],
    html: '<p>Hi<img src="https://tracker.example/x.png"></p>',
    hasRemoteContent: true,
    attachments: [],
    flagged: false,
    draft: false,
    ...fields,
  };
}

function rows(doc: string): string[][] {
  const table = /<table class="tarn-head">(.*?)<\/table>/.exec(doc)![1];
  return [...table.matchAll(/<tr><td>(.*?)<\/td><td>(.*?)<\/td><\/tr>/g)].map((m) => [m[1], m[2]]);
}

describe("printDocument", () => {
  it("writes head, escaped subject, header rows and the html unchanged", () => {
    const d = detail();
    const doc = printDocument(d, "en-US");
    expect(doc).toBe(
      '<!doctype html><html><head><meta charset="utf-8">' +
        `<meta http-equiv="Content-Security-Policy" content="${PRINT_POLICY}">` +
        `<title>Q&amp;A &lt;draft&gt;</title><style>${PRINT_STYLE}</style></head>` +
        '<body><h1>Q&amp;A &lt;draft&gt;</h1><table class="tarn-head">' +
        "<tr><td>From</td><td>Ann &quot;A&quot; &lt;ann@x.de&gt;</td></tr>" +
        "<tr><td>To</td><td>b@y.de, C &lt;c@y.de&gt;</td></tr>" +
        `<tr><td>Date</td><td>${formatFullDate(d.date, "en-US")}</td></tr>` +
        "</table><hr>" +
        '<p>Hi<img src="https://tracker.example/x.png"></p></body></html>',
    );
    expect(PRINT_POLICY).toContain("img-src data:;");
    expect(PRINT_STYLE.split("\n")).toHaveLength(2);
  });

  it.each([
    ["de-DE", { cc: [{ address: "k@y.de" }] }, [["Von", "Ann &quot;A&quot; &lt;ann@x.de&gt;"], ["An", "b@y.de, C &lt;c@y.de&gt;"], ["Cc", "k@y.de"], ["Datum"]], "Anhänge"],
    ["en-GB", { from: undefined, to: [] }, [["From", ""], ["To", ""], ["Date"]], "Attachments"],
    ["fr-FR", {}, [["From"], ["To"], ["Date"]], "Attachments"],
  ])("%s labels and rows", (lang, fields, expected, attachmentLabel) => {
    const d = detail({ ...fields, attachments: [
      { index: 0, filename: "a<1>.pdf", contentType: "application/pdf", size: 1 },
      { index: 1, filename: "b&c.txt", contentType: "text/plain", size: 1 },
    ] });
    const doc = printDocument(d, lang);
    const got = rows(doc);
    expect(got.map((r) => r[0])).toEqual(expected.map((r) => r[0]));
    expected.forEach((r, i) => {
      if (r.length > 1) expect(got[i][1]).toBe(r[1]);
    });
    expect(got[got.length - 1][1]).toBe(formatFullDate(d.date, lang));
    expect(doc).toContain(`</table><p>${attachmentLabel}: a&lt;1&gt;.pdf, b&amp;c.txt</p><hr>`);
  });

  it("prints plain text escaped in a wrapping block", () => {
    const doc = printDocument(detail({ html: undefined, text: "a <b>\n  c & d" }), "en");
    expect(doc).toContain('<hr><pre style="white-space:pre-wrap;font:inherit">a &lt;b&gt;\n  c &amp; d</pre></body>');
    expect(printDocument(detail({ html: "", text: undefined }), "en")).toContain(
      '<pre style="white-space:pre-wrap;font:inherit"></pre>',
    );
  });
});

describe("printMessage", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  function lastFrame(): HTMLIFrameElement {
    const frames = document.querySelectorAll("iframe");
    return frames[frames.length - 1];
  }

  // The dialog closes either with "afterprint" while print() runs, or (WebKitGTK, where a
  // script-less frame runs no listener) with print() returning.
  it.each([
    ["print() returns", () => {}],
    ["afterprint during print()", (view: Window) => view.dispatchEvent(new Event("afterprint"))],
  ])("prints from a hidden sandboxed frame and removes it 500 ms after the dialog closed: %s", async (_, close) => {
    vi.useFakeTimers();
    const done = printMessage(detail(), "de-DE");
    const frame = lastFrame();
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin allow-modals");
    expect(frame.getAttribute("aria-hidden")).toBe("true");
    expect(frame.tabIndex).toBe(-1);
    expect(frame.getAttribute("style")).toBe("position:fixed;left:-10000px;top:0;width:800px;height:600px;border:0");
    expect(frame.srcdoc).toBe(printDocument(detail(), "de-DE"));
    const view = frame.contentWindow!;
    const print = vi.spyOn(view, "print").mockImplementation(() => close(view));
    vi.spyOn(view, "focus").mockImplementation(() => {});
    frame.dispatchEvent(new Event("load"));
    await done;
    expect(print).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(499);
    expect(frame.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(frame.isConnected).toBe(false);
    // the late timer finds the frame gone and does nothing
    vi.advanceTimersByTime(600_000);
  });

  it("gives each print its own frame and removes one whose dialog stays open after ten minutes", async () => {
    vi.useFakeTimers();
    const first = printMessage(detail(), "en");
    const frameA = lastFrame();
    vi.spyOn(frameA.contentWindow!, "print").mockImplementation(() => {});
    vi.spyOn(frameA.contentWindow!, "focus").mockImplementation(() => {});
    frameA.dispatchEvent(new Event("load"));
    await first;
    const second = printMessage(detail(), "en");
    const frameB = lastFrame();
    expect(frameB).not.toBe(frameA);
    const seen: boolean[] = [];
    vi.spyOn(frameB.contentWindow!, "print").mockImplementation(() => {
      vi.advanceTimersByTime(599_999);
      seen.push(frameA.isConnected, frameB.isConnected);
      vi.advanceTimersByTime(1);
      seen.push(frameB.isConnected);
    });
    vi.spyOn(frameB.contentWindow!, "focus").mockImplementation(() => {});
    frameB.dispatchEvent(new Event("load"));
    await second;
    expect(seen).toEqual([false, true, false]);
  });

  it("drops a frame that has no window on load, without printing", async () => {
    const done = printMessage(detail(), "en");
    const frame = lastFrame();
    Object.defineProperty(frame, "contentWindow", { value: null });
    frame.dispatchEvent(new Event("load"));
    await done;
    expect(frame.isConnected).toBe(false);
  });
});
