import { describe, expect, it } from "vitest";
import type { Account, MessageDetail } from "../api/types";
import { uiTexts } from "../texts";
import { forwardDraft, mailtoDraft, newDraft, newMessageDraft, replyDraft, replySender, type DraftContext } from "./drafts";
import { formatFullDate } from "./format";

function account(id: string, email: string, fields: Partial<Account> = {}): Account {
  return {
    id,
    name: id,
    email,
    server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" },
    color: "#e0195a",
    signature: "",
    aliases: [],
    notify: true,
    ...fields,
  };
}

const work = account("w", "me@work.de", {
  signature: "Gruß\nTeam",
  aliases: [
    { name: "Sales", address: "sales@work.de" },
    { name: "", address: "info@work.de" },
  ],
});
const home = account("h", "me@home.de");

function ctx(current: Account = home, lang: "de" | "en" = "en"): DraftContext {
  return { accounts: [work, home], current, t: uiTexts[lang], locale: lang === "de" ? "de-DE" : "en-GB" };
}

function message(fields: Partial<MessageDetail> = {}): MessageDetail {
  return {
    accountId: "w",
    folder: "INBOX",
    uid: 7,
    subject: "Termin",
    from: { name: "Ann", address: "ann@x.de" },
    to: [{ address: "me@work.de" }],
    cc: [],
    bcc: [],
    replyTo: [],
    date: "2026-03-04T10:20:00.000Z",
    messageId: "<m1@x.de>",
    references: ["<r0@x.de>"],
    text: "Hello\nthere\n\n",
    hasRemoteContent: false,
    attachments: [],
    flagged: false,
    draft: false,
    ...fields,
  };
}

const SIG = '<div class="tarn-signature">-- <br>Gruß<br>Team</div>';

describe("newDraft and the new message", () => {
  it("fills the defaults and lets fields win", () => {
    const before = Date.now();
    const d = newDraft(home, { subject: "x" });
    expect(d).toMatchObject({ accountId: "h", from: "me@home.de", to: [], cc: [], bcc: [], subject: "x", html: "", attachments: [] });
    expect(d.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(d.updatedAt).toBeGreaterThanOrEqual(before);
    for (const absent of ["text", "inReplyTo", "references", "replyToRef", "serverRef"]) expect(d).not.toHaveProperty(absent);
    expect(newDraft(home).id).not.toBe(d.id);
  });

  it("puts the signature under an empty line", () => {
    expect(newMessageDraft(work).html).toBe(`<div><br></div><br>${SIG}`);
    expect(newMessageDraft(home).html).toBe("<div><br></div>");
  });
});

describe("replySender", () => {
  it.each([
    ["the account address without an alias among the recipients", [{ address: "me@work.de" }], [], "me@work.de"],
    ["an alias in To, in another letter case", [{ address: "INFO@work.de" }], [], "info@work.de"],
    ["the first alias of the account's list when two appear", [{ address: "info@work.de" }], [{ address: "sales@work.de" }], "sales@work.de"],
  ])("%s", (_name, to, cc, sender) => {
    expect(replySender(work, message({ to, cc }))).toBe(sender);
  });
});

describe("replyDraft", () => {
  it("replies to the sender with the quote under the signature", () => {
    const d = replyDraft(ctx(), message(), false);
    const date = formatFullDate("2026-03-04T10:20:00.000Z", "en-GB");
    expect(d).toMatchObject({
      accountId: "w",
      from: "me@work.de",
      to: ["Ann <ann@x.de>"],
      cc: [],
      bcc: [],
      subject: "Re: Termin",
      inReplyTo: "<m1@x.de>",
      references: ["<r0@x.de>", "<m1@x.de>"],
      replyToRef: { accountId: "w", folder: "INBOX", uid: 7 },
      attachments: [],
    });
    expect(d.html).toBe(
      `<div><br></div>${SIG}<br><div class="tarn-quote"><div>On ${date}, Ann wrote:</div>` +
        "<blockquote>Hello<br>there</blockquote></div>",
    );
  });

  it("writes the quote header in German and escapes it", () => {
    const d = replyDraft(ctx(home, "de"), message({ from: { address: "a<b@x.de>" } }), false);
    expect(d.html).toContain(`<div>Am ${formatFullDate("2026-03-04T10:20:00.000Z", "de-DE")} schrieb a&lt;b@x.de&gt;:</div>`);
  });

  it.each([
    [
      "a message sent by oneself has no To; reply all keeps the others",
      { from: { address: "Me@Work.de" }, to: [{ address: "bob@y.de" }, { address: "sales@work.de" }] },
      [[], []],
      [["bob@y.de"], []],
    ],
    [
      "only the first Reply-To is used, and not the From",
      { replyTo: [{ name: "List", address: "list@y.de" }, { address: "other@y.de" }] },
      [["List <list@y.de>"], []],
      [["List <list@y.de>"], []],
    ],
    [
      "the Reply-To address repeated in To is listed once",
      { replyTo: [{ address: "list@y.de" }], to: [{ address: "list@y.de" }, { address: "me@work.de" }] },
      [["list@y.de"], []],
      [["list@y.de"], []],
    ],
    [
      "To entries differing in letter case both stay; an own address in capitals goes",
      { to: [{ address: "Bob@y.de" }, { address: "bob@y.de" }, { address: "ME@HOME.DE" }], cc: [{ address: "ann@x.de" }, { address: "info@work.de" }] },
      [["Ann <ann@x.de>"], []],
      [["Ann <ann@x.de>", "Bob@y.de", "bob@y.de"], ["ann@x.de"]],
    ],
    ["a message without sender", { from: undefined, to: [{ address: "c@y.de" }] }, [[], []], [["c@y.de"], []]],
  ])("%s", (_name, fields, [to, cc], [toAll, ccAll]) => {
    const m = message(fields as Partial<MessageDetail>);
    expect(replyDraft(ctx(), m, false)).toMatchObject({ to, cc });
    expect(replyDraft(ctx(), m, true)).toMatchObject({ to: toAll, cc: ccAll });
  });

  it("handles a message without Message-ID, text or known account", () => {
    const d = replyDraft(ctx(), message({ accountId: "gone", messageId: undefined, text: undefined, subject: "AW: Termin" }), false);
    expect(d).not.toHaveProperty("inReplyTo");
    expect(d.references).toEqual(["<r0@x.de>"]);
    expect(d.subject).toBe("AW: Termin");
    expect(d.accountId).toBe("h");
    expect(d.from).toBe("me@home.de");
    expect(d.html).toMatch(/<blockquote><\/blockquote><\/div>$/);
    expect(d.html.startsWith('<div><br></div><div class="tarn-quote">')).toBe(true);
  });
});

describe("forwardDraft", () => {
  it("keeps the attachments by source and writes the forward block", () => {
    const m = message({
      subject: "Re: x",
      to: [{ name: "Sales", address: "sales@work.de" }, { address: "z@y.de" }],
      attachments: [
        { index: 2, filename: "a.pdf", contentType: "application/pdf", size: 10 },
        { index: 5, filename: "b.png", contentType: "image/png", size: 20, preview: "data:x" },
      ],
    });
    const d = forwardDraft(ctx(home, "de"), m);
    expect(d).toMatchObject({ accountId: "w", from: "sales@work.de", to: [], cc: [], bcc: [], subject: "Fwd: Re: x" });
    for (const absent of ["inReplyTo", "references", "replyToRef"]) expect(d).not.toHaveProperty(absent);
    expect(d.attachments).toEqual([
      { filename: "a.pdf", size: 10, source: { accountId: "w", folder: "INBOX", uid: 7, index: 2 } },
      { filename: "b.png", size: 20, source: { accountId: "w", folder: "INBOX", uid: 7, index: 5 } },
    ]);
    const date = formatFullDate(m.date, "de-DE");
    expect(d.html).toBe(
      `<div><br></div>${SIG}<br><div class="tarn-quote">-------- Weitergeleitete Nachricht --------<br>` +
        `Von: Ann &lt;ann@x.de&gt;<br>Betreff: Re: x<br>An: Sales &lt;sales@work.de&gt;, z@y.de<br>${date}` +
        "<br><br>Hello<br>there</div>",
    );
  });
});

describe("mailtoDraft", () => {
  it.each([
    [
      "mailto:a@b.c,d@e.f?subject=Hallo+Welt&cc=g@h.i",
      { to: ["a@b.c", "d@e.f"], cc: ["g@h.i"], bcc: [], subject: "Hallo Welt", html: "<div><br></div>" },
    ],
    ["mailto:a@b.c?body=one%0Atwo", { to: ["a@b.c"], html: "<div>one<br>two<br></div>" }],
    ["mailto:?to=x@y.z&CC=c@d.e&bcc=b@c.d,%20e@f.g", { to: [], cc: [], bcc: ["b@c.d", "e@f.g"] }],
    ["mailto:%22A%20B%22%20%3Ca@b.c%3E", { to: ['"A B" <a@b.c>'] }],
    ["mailto:a@b.c?subject=first&subject=second&attach=/etc/passwd", { subject: "first", attachments: [] }],
    ["mailto:a@b.c?body=%3Cb%3E%26", { html: "<div>&lt;b&gt;&amp;<br></div>" }],
  ])("%s", (url, expected) => {
    expect(mailtoDraft(ctx(), url)).toMatchObject({ accountId: "h", from: "me@home.de", ...expected });
  });

  it.each(["mailto:a%ZZ@b.c", "not a url"])("%s falls back to a new message with the signature", (url) => {
    const d = mailtoDraft(ctx(work), url);
    expect(d).toMatchObject({ accountId: "w", to: [], subject: "", html: `<div><br></div><br>${SIG}` });
  });

  it("signs a body under its text", () => {
    expect(mailtoDraft(ctx(work), "mailto:a@b.c?body=Hi").html).toBe(`<div>Hi<br></div><br>${SIG}`);
  });
});
