import { bridge, type Deferred, deferred, fail, ok } from "../../test/fakeBridge";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../api";
import type { Account, Folder, MailEvent, MessagePage, MessageSummary, Settings } from "../../api";
import { TextsContext, type UiTexts, uiTexts } from "../../texts";
import { DISK_FAILURES } from "../../test/diskFailures";
import { MainView } from "./MainView";
import type { Toast } from "../toasts/useToasts";

const t = uiTexts.en;

// The frame after the stored rows paints at once, unless a test holds it.
const frames = vi.hoisted(() => ({ painted: null as Promise<void> | null }));
vi.mock("../../lib/frames", () => ({ afterNextPaint: () => frames.painted ?? Promise.resolve() }));

const account = (id: string): Account => ({
  id,
  name: id.toUpperCase(),
  email: `${id}@tarnwick.de`,
  server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" },
  color: "#2563eb",
  signature: "",
  aliases: [],
  notify: true,
});

const folder = (path: string, over: Partial<Folder> = {}): Folder => ({
  path,
  name: path,
  delimiter: "/",
  unseen: 0,
  selectable: true,
  ...over,
});

const FOLDERS = [folder("INBOX", { specialUse: "inbox", unseen: 2 }), folder("Sent", { specialUse: "sent" }), folder("Work")];

const msg = (accountId: string, uid: number, over: Partial<MessageSummary> = {}): MessageSummary => ({
  accountId,
  folder: "INBOX",
  uid,
  messageId: `<${accountId}${uid}@x>`,
  references: [],
  subject: `${accountId}-${uid}`,
  from: { name: "Ann Lee", address: "ann@x.org" },
  to: [],
  cc: [],
  date: new Date(Date.UTC(2026, 0, 1, 0, 0, uid)).toISOString(),
  seen: true,
  flagged: false,
  answered: false,
  draft: false,
  hasAttachments: false,
  size: 1,
  ...over,
});

const page = (messages: MessageSummary[], over: Partial<MessagePage> = {}): MessagePage => ({
  folder: "INBOX",
  total: messages.length,
  messages,
  hasMore: false,
  fromCache: false,
  ...over,
});

const detail = (accountId: string, uid: number) => ({
  accountId,
  folder: "INBOX",
  uid,
  subject: `${accountId}-${uid}`,
  from: { name: "Ann Lee", address: "ann@x.org" },
  to: [],
  cc: [],
  bcc: [],
  replyTo: [],
  date: new Date(Date.UTC(2026, 0, 1, 0, 0, uid)).toISOString(),
  references: [],
  text: "Hello",
  hasRemoteContent: false,
  attachments: [],
  flagged: false,
  draft: false,
});

interface PendingCall {
  args: Record<string, unknown>;
  reply: Deferred<unknown>;
  answered: boolean;
}

let lists: PendingCall[];
let gets: PendingCall[];

function pendingHandler(queue: () => PendingCall[]) {
  return (args: Record<string, unknown>) => {
    const reply = deferred();
    queue().push({ args, reply, answered: false });
    return reply.promise;
  };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });

type ListArgs = { accountId: string; folder: string; opts?: { cachedOnly?: boolean; before?: number } };
const isStored = (a: ListArgs) => a.opts?.cachedOnly === true;
const isFresh = (a: ListArgs) => a.opts === undefined;

/** Answers every open list request that matches. */
async function answerLists(match: (a: ListArgs) => boolean, reply: (a: ListArgs) => unknown) {
  for (const call of lists) {
    const args = call.args as unknown as ListArgs;
    if (call.answered || !match(args)) continue;
    call.answered = true;
    call.reply.resolve(reply(args));
  }
  await settle();
}

const subjects = () => screen.queryAllByRole("option").map((r) => within(r).getByText(/^[ab]-\d+$/).textContent);
const listBody = () => screen.getByRole("listbox").parentElement!;

beforeEach(() => {
  bridge.reset();
  frames.painted = null;
  lists = [];
  gets = [];
  localStorage.clear();
  bridge.handlers.mail_folders = () => ok(FOLDERS);
  bridge.handlers.mail_list = pendingHandler(() => lists);
  bridge.handlers.mail_get = pendingHandler(() => gets);
  bridge.handlers.mail_search = (args) => ok(page([msg("a", 90, { subject: `a-90` })], { total: 7 }));
  bridge.handlers.drafts_pending = () => [];
  bridge.handlers.set_unread = () => null;
});

afterEach(cleanup);

function show(accounts = [account("a")], onAccountsChange = vi.fn(), texts = t) {
  const view = render(
    <TextsContext.Provider value={{ t: texts, locale: texts === t ? "en-GB" : "de-DE" }}>
      <MainView
        accounts={accounts}
        settings={{ theme: "system", conversations: true, autostart: false, closeToTray: true }}
        onSettings={async () => {}}
        onAccountsChange={onAccountsChange}
        onAddAccount={() => {}}
      />
    </TextsContext.Provider>,
  );
  return { ...view, onAccountsChange };
}

async function mounted(accounts = [account("a")]) {
  const view = show(accounts);
  await settle();
  return view;
}

describe("list loads", () => {
  it("shows the stored list at once and the fresh list after it", async () => {
    await mounted();
    expect(listBody().getAttribute("aria-busy")).toBe("true");
    await answerLists(isStored, () => ok(page([msg("a", 1)], { hasMore: true })));
    expect(subjects()).toEqual(["a-1"]);
    expect(listBody().getAttribute("aria-busy")).toBe("false");
    await answerLists(isFresh, () => ok(page([msg("a", 2), msg("a", 1)], { total: 40 })));
    expect(subjects()).toEqual(["a-2", "a-1"]);
    expect(screen.getByText("40 messages")).toBeTruthy();
  });

  it("asks for the fresh list and folders once the stored rows are painted", async () => {
    const painted = deferred<void>();
    frames.painted = painted.promise;
    await mounted();
    const freshFolders = () => bridge.callsOf("mail_folders").filter((a) => a.cachedOnly === undefined);
    expect(bridge.callsOf("mail_folders")).toEqual([{ accountId: "a", cachedOnly: true }]);
    await answerLists(isStored, () => ok(page([msg("a", 1)])));
    expect(subjects()).toEqual(["a-1"]);
    expect(lists.filter((c) => isFresh(c.args as unknown as ListArgs))).toHaveLength(0);
    expect(freshFolders()).toHaveLength(0);
    painted.resolve();
    await settle();
    expect(lists.filter((c) => isFresh(c.args as unknown as ListArgs))).toHaveLength(1);
    expect(freshFolders()).toEqual([{ accountId: "a" }]);
  });

  it("asks for the fresh folders with the fresh list when nothing is stored", async () => {
    await mounted();
    expect(bridge.callsOf("mail_folders")).toHaveLength(1);
    await answerLists(isStored, () => fail("storage"));
    expect(bridge.callsOf("mail_folders")).toEqual([{ accountId: "a", cachedOnly: true }, { accountId: "a" }]);
    expect(lists.filter((c) => isFresh(c.args as unknown as ListArgs))).toHaveLength(1);
  });

  it("keeps the spinner through an empty stored list and then shows the empty text", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    expect(listBody().getAttribute("aria-busy")).toBe("true");
    expect(screen.queryByText(t.empty)).toBeNull();
    await answerLists(isFresh, () => ok(page([])));
    expect(screen.getByText(t.empty)).toBeTruthy();
  });

  it.each([
    ["en", uiTexts.en],
    ["de", uiTexts.de],
  ] as const)("says a list is loading, with no count, until its first answer is in (%s)", async (_, texts) => {
    const count = () => screen.queryByText((text) => /^\d[\d.,]* (messages?|Nachrichten?)$/.test(text));
    show([account("a")], vi.fn(), texts);
    await settle();
    expect(screen.getByText(texts.listLoading)).toBeTruthy();
    expect(count()).toBeNull();
    // An empty stored list is no answer for the folder: the server's is still out.
    await answerLists(isStored, () => ok(page([])));
    expect(screen.getByText(texts.listLoading)).toBeTruthy();
    expect(count()).toBeNull();
    await answerLists(isFresh, () => ok(page([])));
    expect(count()?.textContent).toBe(texts.messages(0));
    expect(screen.queryByText(texts.listLoading)).toBeNull();

    // Another folder carries no count over from the one before.
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    await settle();
    expect(screen.getByText(texts.listLoading)).toBeTruthy();
    expect(count()).toBeNull();
    await answerLists((a) => a.folder === "Work" && isStored(a), () => ok(page([msg("a", 5, { folder: "Work" })], { total: 12 })));
    expect(count()?.textContent).toBe(texts.messages(12));
  });

  it("drops the replies of a superseded load, spinner included", async () => {
    await mounted();
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    await settle();
    await answerLists((a) => a.folder === "INBOX", () => ok(page([msg("a", 1)])));
    await answerLists((a) => a.folder === "INBOX", () => ok(page([msg("a", 1)])));
    expect(subjects()).toEqual([]);
    expect(listBody().getAttribute("aria-busy")).toBe("true");
    await answerLists((a) => a.folder === "Work" && isStored(a), () => ok(page([])));
    await answerLists((a) => a.folder === "Work", () => ok(page([msg("a", 5, { folder: "Work" })])));
    expect(subjects()).toEqual(["a-5"]);
    expect(listBody().getAttribute("aria-busy")).toBe("false");
  });

  it("shows the first failure's text only when nothing is listed", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => fail("unreachable"));
    expect(screen.getByText(t.errors.unreachable)).toBeTruthy();
    expect(screen.getByRole("img", { name: t.offline })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t.refresh }));
    await answerLists(isStored, () => ok(page([msg("a", 1)])));
    await answerLists(isFresh, () => fail("timeout"));
    expect(subjects()).toEqual(["a-1"]);
    expect(screen.queryByText(t.errors.timeout)).toBeNull();
    expect(screen.getByRole("img", { name: t.offline })).toBeTruthy();
  });
});

describe("All inboxes", () => {
  it("keeps a failing account's stored messages beside the others' fresh ones", async () => {
    await mounted([account("a"), account("b")]);
    await answerLists(() => true, () => ok(page([])));
    fireEvent.click(screen.getByRole("button", { name: /All inboxes/ }));
    await settle();
    await answerLists(isStored, (a) => ok(page([msg(a.accountId, a.accountId === "a" ? 1 : 3)], { hasMore: true })));
    expect(subjects()).toEqual(["b-3", "a-1"]);
    await answerLists(isFresh, (a) => (a.accountId === "a" ? ok(page([msg("a", 2)], { total: 9, hasMore: true })) : fail("auth")));
    expect(subjects()).toEqual(["b-3", "a-2"]);
    expect(screen.getByRole("img", { name: t.offline })).toBeTruthy();
    expect(screen.getByText("9 messages")).toBeTruthy();
    expect(screen.queryByText(t.errors.auth)).toBeNull();
    expect(screen.queryByRole("button", { name: t.loadMore })).toBeNull();
  });

  it("searches only the current account's INBOX", async () => {
    await mounted([account("a"), account("b")]);
    fireEvent.click(screen.getByRole("button", { name: /All inboxes/ }));
    await settle();
    const field = screen.getByRole("textbox", { name: t.search });
    fireEvent.change(field, { target: { value: "  " } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(bridge.callsOf("mail_search")).toEqual([{ accountId: "a", folder: "INBOX", query: "  " }]);
    expect(subjects()).toEqual(["a-90"]);
    expect(screen.getByText("7 messages")).toBeTruthy();
  });

  it("is not offered with one account", async () => {
    await mounted();
    expect(screen.queryByRole("button", { name: /All inboxes/ })).toBeNull();
  });
});

describe("older messages", () => {
  it("replaces the list and keeps the header count", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 9), msg("a", 8)], { total: 30, hasMore: true })));
    fireEvent.click(screen.getByRole("button", { name: t.loadMore }));
    await settle();
    expect(lists.at(-1)!.args).toEqual({ accountId: "a", folder: "INBOX", opts: { before: 8 } });
    await answerLists(() => true, () => ok(page([msg("a", 9), msg("a", 8), msg("a", 3)], { total: 3, hasMore: false })));
    expect(subjects()).toEqual(["a-9", "a-8", "a-3"]);
    expect(screen.getByText("30 messages")).toBeTruthy();
    expect(screen.queryByRole("button", { name: t.loadMore })).toBeNull();
  });

  it("drops a reply that comes after a folder switch", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 9)], { hasMore: true })));
    fireEvent.click(screen.getByRole("button", { name: t.loadMore }));
    await settle();
    const older = lists.at(-1)!;
    older.answered = true;
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    await settle();
    await answerLists((a) => a.folder === "Work", () => ok(page([msg("a", 5, { folder: "Work" })])));
    older.reply.resolve(ok(page([msg("a", 9), msg("a", 2)])));
    await settle();
    expect(subjects()).toEqual(["a-5"]);
  });

  it("shows an error toast and leaves the list when it fails", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 9)], { hasMore: true })));
    fireEvent.click(screen.getByRole("button", { name: t.loadMore }));
    await settle();
    await answerLists(() => true, () => fail("timeout"));
    expect(subjects()).toEqual(["a-9"]);
    expect(screen.getByRole("status").textContent).toContain(t.errors.timeout);
  });
});

// The list's and the reader's failures are said by their kind where the back end gives one: a
// file's failure is not blamed on the password store, and the page speaks the user's language.
describe("failures of the list and the reader", () => {
  const gone = { ok: false, error: "storage", detail: "No such file or directory (os error 2)", kind: "fileGone" };
  const store = { ok: false, error: "storage", detail: "Couldn't access platform secure storage: locked", kind: "passwordStore" };

  it.each([
    ["en", uiTexts.en],
    ["de", uiTexts.de],
  ] as const)("say why a list failed (%s)", async (_, texts) => {
    show([account("a")], vi.fn(), texts);
    await settle();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => gone);
    expect(screen.getByText(texts.errorKinds.fileGone)).toBeTruthy();
    expect(screen.queryByText(texts.errors.storage)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: texts.refresh }));
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => store);
    expect(screen.getByText(texts.errors.storage)).toBeTruthy();
  });

  it.each([
    ["en", uiTexts.en],
    ["de", uiTexts.de],
  ] as const)("say why a message could not be read (%s)", async (_, texts) => {
    show([account("a")], vi.fn(), texts);
    await settle();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 2), msg("a", 1)])));
    const open = (subject: string) => fireEvent.click(screen.getByText(subject).closest("[role=option]")!);
    open("a-2");
    await settle();
    gets[0].reply.resolve({ ok: false, error: "storage", detail: "No space left on device (os error 28)", kind: "diskFull" });
    await settle();
    expect(screen.getByText(texts.errorKinds.diskFull)).toBeTruthy();
    expect(screen.queryByText(texts.errors.storage)).toBeNull();
    // a detail the page has no words for is the system's reason, never the password store's text
    open("a-1");
    await settle();
    gets[1].reply.resolve({ ok: false, error: "storage", detail: "Secure password storage is not available.eml: Is a directory (os error 21)" });
    await settle();
    expect(screen.getByText("Secure password storage is not available.eml: Is a directory (os error 21)")).toBeTruthy();
  });
});

describe("details and unread counts", () => {
  it("loads a detail once, retries after a failure, and lowers the unseen count once", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 2, { seen: false }), msg("a", 1)])));
    expect(bridge.callsOf("set_unread").at(-1)).toEqual({ count: 2 });
    const open = (subject: string) => fireEvent.click(screen.getByText(subject).closest("[role=option]")!);
    open("a-2");
    await settle();
    expect(gets).toHaveLength(1);
    gets[0].reply.resolve(fail("timeout"));
    await settle();
    open("a-1");
    await settle();
    gets[1].reply.resolve(ok(detail("a", 1)));
    open("a-2");
    await settle();
    expect(gets).toHaveLength(3);
    gets[2].reply.resolve(ok(detail("a", 2)));
    await settle();
    open("a-1");
    open("a-2");
    await settle();
    expect(gets).toHaveLength(3);
    expect(bridge.callsOf("set_unread").at(-1)).toEqual({ count: 1 });
    expect(within(screen.getByRole("button", { name: /Inbox/ })).getByText("1")).toBeTruthy();
  });

  // A name, a subject or a file name may hold controls that set the direction of what follows
  // them: each is drawn isolated, and a file name without them, so its true end is seen.
  it("draws each name, subject and file name apart, in the list, the reader, the attachments and a reply's recipients", async () => {
    const sender = { name: "Eve \u202eBerg", address: "eve@x.org" };
    const subject = "Rechnung \u202e2026";
    const other = { name: "\u2067Bob", address: "bob@x.org" };
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 1, { from: sender, to: [other], subject, hasAttachments: true })])));
    const isolated = (root: Element) => [...root.querySelectorAll("bdi")].map((b) => b.textContent);
    const row = screen.getByRole("option");
    expect(isolated(row)).toEqual([sender.name, subject]);

    fireEvent.click(row);
    await settle();
    gets[0].reply.resolve(
      ok({
        ...detail("a", 1),
        from: sender,
        to: [other, { address: "carl@x.org" }],
        subject,
        attachments: [{ index: 0, filename: "invoice\u202efdp.exe", contentType: "application/octet-stream", size: 9 }],
      }),
    );
    await settle();
    const reader = screen.getByRole("region", { name: subject });
    expect(isolated(reader)).toEqual([subject, sender.name, other.name, "invoicefdp.exe"]);
    expect(reader.textContent).toContain(`${t.to}: ${other.name} <bob@x.org>, carl@x.org`);
    expect(screen.getByRole("button", { name: `${t.save}: invoicefdp.exe` })).toBeTruthy();

    fireEvent.click(within(reader).getAllByRole("button", { name: t.reply })[0]);
    await settle();
    expect(isolated(document.querySelector("dialog")!)).toContain(sender.name);
  });

  it("says why a print or an attachment failed, the system's reason included", async () => {
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 1, { hasAttachments: true })])));
    fireEvent.click(screen.getByText("a-1").closest("[role=option]")!);
    await settle();
    gets[0].reply.resolve(ok({ ...detail("a", 1), attachments: [{ index: 0, filename: "plan.xyz", contentType: "application/x-xyz", size: 9 }] }));
    await settle();
    const toastTexts = () => screen.queryAllByRole("status").map((s) => s.textContent);

    bridge.handlers.mail_open_attachment = () => ({ ok: false, error: "unknown", detail: "No application is registered as handling this file" });
    fireEvent.click(screen.getByRole("button", { name: `${t.open}: plan.xyz` }));
    await settle();
    expect(toastTexts()).toEqual([`${t.openAttachmentFailed}: No application is registered as handling this file×`]);

    bridge.handlers.mail_save_attachment = () => ({ ok: false, error: "storage", detail: "Permission denied (os error 13)" });
    fireEvent.click(screen.getByRole("button", { name: `${t.save}: plan.xyz` }));
    await settle();
    expect(toastTexts().at(-1)).toBe(`${t.saveAttachmentFailed}: Permission denied (os error 13)×`);

    fireEvent.click(screen.getByRole("button", { name: t.print }));
    await settle();
    gets.at(-1)!.reply.resolve(fail("timeout"));
    await settle();
    expect(toastTexts().at(-1)).toBe(`${t.printFailed}: ${t.errors.timeout}×`);

    // a print that fails once its dialog has closed is reported by the program
    act(() => bridge.emit("print-failed", { detail: "Error opening file “/srv/out.pdf”: Permission denied" }));
    await settle();
    expect(toastTexts().at(-1)).toBe(`${t.printFailed}: Error opening file “/srv/out.pdf”: Permission denied×`);
  });

  it("never lowers an unseen count below 0", async () => {
    bridge.handlers.mail_folders = () => ok([folder("INBOX", { specialUse: "inbox", unseen: 0 })]);
    await mounted();
    await answerLists(isStored, () => ok(page([])));
    await answerLists(isFresh, () => ok(page([msg("a", 2, { seen: false })])));
    fireEvent.click(screen.getByText("a-2").closest("[role=option]")!);
    await settle();
    gets[0].reply.resolve(ok(detail("a", 2)));
    await settle();
    expect(bridge.callsOf("set_unread")).toEqual([{ count: 0 }]);
  });
});

describe("resizers", () => {
  it.each<[string, number, string, number]>([
    ["Seitenleiste", 216, "ArrowLeft", 216],
    ["Seitenleiste", 300, "ArrowRight", 316],
    ["Seitenleiste", 355, "ArrowRight", 360],
    ["Nachrichtenliste", 640, "ArrowRight", 640],
    ["Nachrichtenliste", 100, "ArrowRight", 300],
    ["Nachrichtenliste", 400, "Enter", 400],
  ])("%s at %d with %s goes to %d and is stored", async (label, start, key, end) => {
    const other = label === "Seitenleiste" ? "list" : "sidebar";
    const widths = label === "Seitenleiste" ? { sidebar: start, list: 400 } : { sidebar: 244, list: start };
    localStorage.setItem("tarnwick-mail-widths-2", JSON.stringify(widths));
    await mounted();
    const separator = screen.getByRole("separator", { name: label });
    expect(separator.getAttribute("aria-valuenow")).toBe(String(start));
    fireEvent.keyDown(separator, { key });
    expect(separator.getAttribute("aria-valuenow")).toBe(String(end));
    const stored = JSON.parse(localStorage.getItem("tarnwick-mail-widths-2")!);
    expect(stored[label === "Seitenleiste" ? "sidebar" : "list"]).toBe(end);
    expect(stored[other]).toBe(widths[other]);
  });

  it("follows a pointer drag within its bounds", async () => {
    await mounted();
    const separator = screen.getByRole("separator", { name: "Nachrichtenliste" });
    fireEvent.pointerDown(separator, { clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(separator, { clientX: 520.4, pointerId: 1 });
    expect(separator.getAttribute("aria-valuenow")).toBe("420");
    fireEvent.pointerMove(separator, { clientX: 900, pointerId: 1 });
    expect(separator.getAttribute("aria-valuenow")).toBe("640");
    fireEvent.pointerUp(separator, { pointerId: 1 });
    fireEvent.pointerMove(separator, { clientX: 100, pointerId: 1 });
    expect(separator.getAttribute("aria-valuenow")).toBe("640");
  });
});

describe("accounts", () => {
  it("opens the stored last account and falls back to the first", async () => {
    localStorage.setItem("tarnwick-mail-last-account", '"b"');
    await mounted([account("a"), account("b")]);
    expect(lists[0].args.accountId).toBe("b");
    cleanup();
    localStorage.setItem("tarnwick-mail-last-account", '"gone"');
    lists = [];
    await mounted([account("a"), account("b")]);
    expect(lists[0].args.accountId).toBe("a");
    expect(localStorage.getItem("tarnwick-mail-last-account")).toBe('"a"');
  });

  it.each([true, false])("removes the current account only when confirmed (%s)", async (confirmed) => {
    bridge.handlers.confirm = () => confirmed;
    bridge.handlers.accounts_remove = () => ok(true);
    const { onAccountsChange } = await mounted([account("a"), account("b")]);
    fireEvent.click(screen.getByRole("button", { name: /^Aa@/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: t.removeAccount }));
    await settle();
    expect(bridge.callsOf("confirm")).toEqual([{ text: t.removeAccountConfirm("a@tarnwick.de"), ok: t.removeAccount, cancel: t.cancel }]);
    expect(bridge.callsOf("accounts_remove")).toEqual(confirmed ? [{ id: "a" }] : []);
    expect(onAccountsChange.mock.calls).toEqual(confirmed ? [[[account("b")]]] : []);
  });
});

describe("back-end events", () => {
  const emit = async (event: MailEvent) => {
    act(() => bridge.emit("mail-event", event));
    await settle();
  };

  async function ready(accounts = [account("a"), account("b")]) {
    await mounted(accounts);
    await answerLists(() => true, () => ok(page([msg("a", 1)])));
    bridge.calls = [];
  }

  it.each<[string, boolean, MailEvent, string[], boolean]>([
    ["newMail of another account's INBOX", false, { type: "newMail", accountId: "b", folder: "INBOX" }, ["b"], false],
    ["folderChanged of the shown folder", false, { type: "folderChanged", accountId: "a", folder: "INBOX" }, ["a"], true],
    ["folderChanged of another folder", false, { type: "folderChanged", accountId: "a", folder: "Work" }, ["a"], false],
    ["newMail of any INBOX in All inboxes", true, { type: "newMail", accountId: "b", folder: "INBOX" }, ["b"], true],
    ["folderChanged of another folder in All inboxes", true, { type: "folderChanged", accountId: "b", folder: "Sent" }, ["b"], false],
    ["bulk done", false, { type: "opDone", opId: "o", kind: "bulk", ok: true }, ["a", "b"], false],
    ["bulk unconfirmed", false, { type: "opDone", opId: "o", kind: "bulk", ok: true, unconfirmed: true }, ["a", "b"], false],
    ["bulk failed", false, { type: "opDone", opId: "o", kind: "bulk", ok: false, error: "noFolder" }, [], true],
    ["bulk that may not have happened", false, { type: "opDone", opId: "o", kind: "bulk", ok: false, error: "unreachable", unconfirmed: true }, [], true],
    ["send done", false, { type: "opDone", opId: "o", kind: "send", ok: true }, ["a", "b"], false],
    ["unknown type", false, { type: "other" } as never, [], false],
  ])("%s", async (_, allInboxes, event, folderLoads, silentList) => {
    await ready();
    if (allInboxes) {
      fireEvent.click(screen.getByRole("button", { name: /All inboxes/ }));
      await answerLists(() => true, () => ok(page([])));
      bridge.calls = [];
    }
    await emit(event);
    const folderAccounts = [...new Set(bridge.callsOf("mail_folders").map((a) => a.accountId))];
    expect(folderAccounts).toEqual(folderLoads);
    const listCalls = bridge.callsOf("mail_list");
    expect(listCalls.length > 0).toBe(silentList);
    expect(listCalls.some((a) => a.opts !== undefined)).toBe(false);
  });

  it("keeps the counts of the newest folder reply when an older one comes back after it", async () => {
    await ready([account("a")]);
    const folders: PendingCall[] = [];
    bridge.handlers.mail_folders = pendingHandler(() => folders);
    const inbox = (unseen: number) => ok([folder("INBOX", { specialUse: "inbox", unseen }), ...FOLDERS.slice(1)]);
    const answer = async (i: number, reply: unknown) => {
      folders.filter((c) => c.args.cachedOnly === undefined)[i].reply.resolve(reply);
      await settle();
    };
    const shownCount = () => within(screen.getByRole("button", { name: /Inbox/ })).getByText(/^\d+$/).textContent;

    await emit({ type: "folderChanged", accountId: "a", folder: "INBOX" });
    await emit({ type: "newMail", accountId: "a", folder: "INBOX" });
    await emit({ type: "newMail", accountId: "a", folder: "INBOX" });
    await answer(1, inbox(3));
    expect(shownCount()).toBe("3");
    await answer(0, inbox(2));
    expect(shownCount()).toBe("3");
    expect(bridge.callsOf("set_unread").at(-1)).toEqual({ count: 3 });
    // A newer request that failed showed nothing, so an older reply after it still counts.
    await emit({ type: "newMail", accountId: "a", folder: "INBOX" });
    await answer(3, fail("timeout"));
    await answer(2, inbox(4));
    expect(shownCount()).toBe("4");
  });

  it("reloads no list while a search is active", async () => {
    await ready();
    const field = screen.getByRole("textbox", { name: t.search });
    fireEvent.change(field, { target: { value: "x" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    bridge.calls = [];
    await emit({ type: "newMail", accountId: "a", folder: "INBOX" });
    expect(bridge.callsOf("mail_folders").length).toBeGreaterThan(0);
    expect(bridge.callsOf("mail_list")).toEqual([]);
    expect(bridge.callsOf("mail_search")).toEqual([]);
  });

  // The kind is what the notice is drawn as: an outcome that is not certain or only partly reached
  // is a warning, never a failure nor a success; work the program will still finish is to know.
  it.each<[string, MailEvent, string, Toast["kind"]]>([
    ["a failed bulk", { type: "opDone", opId: "o", kind: "bulk", ok: false, error: "noFolder" }, t.errors.noFolder, "error"],
    ["an unknown failed send", { type: "opDone", opId: "o", kind: "send", ok: false }, `${t.sendFailed}: ${t.errors.unknown}`, "error"],
    ["a sent message", { type: "opDone", opId: "o", kind: "send", ok: true }, t.sent, "success"],
    [
      "a bulk action the server could not confirm",
      { type: "opDone", opId: "o", kind: "bulk", ok: true, unconfirmed: true },
      t.bulkUnconfirmed,
      "info",
    ],
    [
      "a bulk action cut off with nothing to finish it",
      { type: "opDone", opId: "o", kind: "bulk", ok: false, error: "unreachable", detail: "connection closed", unconfirmed: true },
      t.bulkMayNotHaveHappened,
      "warning",
    ],
    [
      "a sent message whose copy the Sent folder refused",
      { type: "opDone", opId: "o", kind: "send", ok: true, sentCopy: { error: "noFolder", detail: "Mailbox doesn't exist: Sent" } },
      `${t.sentNotSaved}: ${t.errors.noFolder}`,
      "warning",
    ],
    // the reason the back end passed along, where the code's own text would blame something else
    [
      "a send whose attachment is gone from the disk",
      {
        type: "opDone", opId: "o", kind: "send", ok: false, error: "storage",
        detail: "report.txt: No such file or directory (os error 2)", errorKind: "attachmentGone",
      },
      `${t.sendFailed}: ${t.errorKinds.attachmentGone("report.txt")}`,
      "error",
    ],
    [
      "a send refused before any connection",
      {
        type: "opDone", opId: "o", kind: "send", ok: false, error: "smtpRejected",
        detail: "jürgen@tarnwick.de: Invalid email user", errorKind: "addressRefused",
      },
      `${t.sendFailed}: ${t.errorKinds.addressRefused("jürgen@tarnwick.de")}`,
      "error",
    ],
    [
      "a bulk operation that could not keep its record",
      {
        type: "opDone", opId: "o", kind: "bulk", ok: false, error: "storage",
        detail: "No space left on device (os error 28)", errorKind: "diskFull",
      },
      t.errorKinds.diskFull,
      "error",
    ],
    [
      "a sent message whose copy could not get the password",
      {
        type: "opDone", opId: "o", kind: "send", ok: true,
        sentCopy: { error: "storage", detail: "Platform secure storage failure: locked", kind: "passwordStore" },
      },
      `${t.sentNotSaved}: ${t.errors.storage}`,
      "warning",
    ],
    [
      "a failed bulk whose detail the code's text says better",
      { type: "opDone", opId: "o", kind: "bulk", ok: false, error: "noFolder", detail: "Archive" },
      t.errors.noFolder,
      "error",
    ],
  ])("%s shows its toast", async (_, event, text, kind) => {
    await ready();
    await emit(event);
    const toast = screen.getByRole("status");
    expect(toast.textContent).toContain(text);
    expect(toast.dataset.kind).toBe(kind);
    expect(within(toast).queryByRole("button", { name: t.retry })).toBeNull();
  });

  it.each(DISK_FAILURES)("a send that could not be put on record says why in the page's words: $name", async ({ texts, failure }) => {
    show([account("a")], vi.fn(), texts);
    await settle();
    await answerLists(() => true, () => ok(page([])));
    await emit({ type: "opDone", opId: "o", kind: "send", ok: false, error: failure.error, detail: failure.detail, errorKind: failure.kind });
    const toast = screen.getByRole("status");
    expect(toast.textContent).toContain(`${texts.sendFailed}: ${texts.errorKinds[failure.kind]}`);
    expect(toast.textContent).not.toContain("os error");
  });

  it("opens a notified message of another account once its folder lists it", async () => {
    await ready();
    const field = screen.getByRole("textbox", { name: t.search });
    fireEvent.change(field, { target: { value: "x" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    await emit({ type: "openMessage", ref: { accountId: "b", folder: "Work", uid: 7 } });
    expect(bridge.callsOf("mail_search")).toHaveLength(1);
    await answerLists(isStored, () => ok(page([msg("b", 3, { folder: "Work" })])));
    expect(gets).toHaveLength(0);
    await answerLists(isFresh, () => ok(page([msg("b", 7, { folder: "Work" }), msg("b", 3, { folder: "Work" })])));
    expect(gets.map((g) => g.args)).toEqual([{ message: { accountId: "b", folder: "Work", uid: 7 } }]);
    expect(within(screen.getByRole("listbox")).getByText("b-7").closest("[role=option]")!.getAttribute("aria-selected")).toBe("true");
  });

  it("reloads the shown folder silently for a notified message in it", async () => {
    await ready();
    await emit({ type: "openMessage", ref: { accountId: "a", folder: "INBOX", uid: 4 } });
    expect(bridge.callsOf("mail_list")).toEqual([{ accountId: "a", folder: "INBOX" }]);
    await answerLists(isFresh, () => ok(page([msg("a", 4), msg("a", 1)])));
    expect(gets.map((g) => g.args)).toEqual([{ message: { accountId: "a", folder: "INBOX", uid: 4 } }]);
  });

  it("opens one composer with the last of the links queued before the page listened", async () => {
    bridge.handlers.take_mailto = () => ["mailto:first@x.org?subject=One", "mailto:second@x.org?subject=Two"];
    await mounted();
    expect((screen.getByLabelText(t.subject) as HTMLInputElement).value).toBe("Two");
    expect(document.querySelectorAll("dialog")).toHaveLength(1);
  });

  it("names each picked or dropped file that cannot be attached", async () => {
    await ready();
    await emit({ type: "attachmentRefused", error: "storage", detail: "pipe: not a regular file", errorKind: "attachmentNotAFile" });
    await emit({ type: "attachmentRefused", error: "storage", detail: "big.iso: larger than a message can carry", errorKind: "attachmentTooLarge" });
    const texts = screen.queryAllByRole("status").map((s) => s.textContent);
    expect(texts).toEqual([`${t.errorKinds.attachmentNotAFile("pipe")}×`, `${t.errorKinds.attachmentTooLarge("big.iso")}×`]);
  });

  it("opens a new message for the tray's compose command", async () => {
    await ready();
    expect(document.querySelector("dialog")).toBeNull();
    await emit({ type: "command", command: "compose" });
    expect((screen.getByLabelText(t.subject) as HTMLInputElement).value).toBe("");
    expect(document.querySelectorAll("dialog")).toHaveLength(1);
  });

  describe("unsent local drafts found at start", () => {
    const stored = (id: string, subject: string) => ({
      id, accountId: "a", from: "a@tarnwick.de", to: [], cc: [], bcc: [], subject, html: "", attachments: [], updatedAt: 1,
    });
    const offer = () => screen.queryAllByRole("status").find((s) => s.textContent!.startsWith(t.draftRestore)) ?? null;
    const subjectShown = () => (screen.getByLabelText(t.subject) as HTMLInputElement).value;
    const closeComposer = async () => {
      fireEvent.click(screen.getByRole("button", { name: t.closeSaves }));
      await settle();
    };
    beforeEach(() => {
      bridge.handlers.drafts_pending = () => [stored("d2", "Newest"), stored("d1", "Older")];
      bridge.handlers.drafts_save_local = () => ok(true);
      bridge.handlers.drafts_discard = () => ok(true);
    });

    it("are offered one after another, newest first, each while no composer is open", async () => {
      await mounted();
      fireEvent.click(within(offer()!).getByRole("button", { name: t.restore }));
      expect(subjectShown()).toBe("Newest");
      expect(offer()).toBeNull();
      await closeComposer();
      fireEvent.click(within(offer()!).getByRole("button", { name: t.restore }));
      expect(subjectShown()).toBe("Older");
      await closeComposer();
      expect(offer()).toBeNull();
      expect(bridge.callsOf("drafts_discard")).toEqual([]);
    });

    it("whose send may have reached the server are offered as maybe sent, never as unsaved", async () => {
      bridge.handlers.drafts_maybe_sent = () => [stored("d3", "Cut short")];
      await mounted();
      const maybe = screen.queryAllByRole("status").find((s) => s.textContent!.startsWith(t.draftMaybeSent));
      expect(maybe).toBeDefined();
      // a message that may be out already is a warning, never drawn as a success
      expect(maybe!.dataset.kind).toBe("warning");
      expect(offer()).toBeNull();
      fireEvent.click(within(maybe!).getByRole("button", { name: t.restore }));
      expect(subjectShown()).toBe("Cut short");
      await closeComposer();
      // closed unedited, it is offered again first; passed over, the unsaved ones follow
      const again = screen.getByRole("status");
      expect(again.textContent).toContain(t.draftMaybeSent);
      fireEvent.click(within(again).getByRole("button", { name: t.close }));
      await settle();
      expect(offer()!.dataset.kind).toBe("info");
      fireEvent.click(within(offer()!).getByRole("button", { name: t.restore }));
      expect(subjectShown()).toBe("Newest");
    });

    it("are no longer offered once opened from the list, so that an offer cannot bring back what they held", async () => {
      bridge.handlers.drafts_pending = () => [];
      bridge.handlers.drafts_maybe_sent = () => [stored("d3", "Cut short")];
      // opened from Drafts under the id of its send's record
      bridge.handlers.drafts_open = () => ok({ ...stored("d3", "Cut short"), serverRef: { accountId: "a", folder: "INBOX", uid: 7 } });
      bridge.handlers.drafts_save_server = (args) => ok(args.draft);
      const maybeOffer = () => screen.queryAllByRole("status").find((s) => s.textContent!.startsWith(t.draftMaybeSent)) ?? null;
      await mounted();
      await answerLists(() => true, () => ok(page([msg("a", 7, { draft: true, subject: "Cut short" })])));
      expect(maybeOffer()).not.toBeNull();
      fireEvent.click(screen.getByText("Cut short").closest("[role=option]")!);
      await settle();
      expect(document.querySelector("dialog [role=note]")).not.toBeNull();
      fireEvent.change(screen.getByLabelText(t.subject), { target: { value: "Cut short, amended" } });
      await closeComposer();
      expect(bridge.callsOf("drafts_save_server")).toEqual([{ draft: expect.objectContaining({ id: "d3", subject: "Cut short, amended" }) }]);
      expect(maybeOffer()).toBeNull();
    });

    it("stay out of the way of a composer opened otherwise, and come back after it", async () => {
      await mounted();
      expect(offer()).not.toBeNull();
      fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${t.compose}`) }));
      expect(offer()).toBeNull();
      await closeComposer();
      fireEvent.click(within(offer()!).getByRole("button", { name: t.restore }));
      expect(subjectShown()).toBe("Newest");
    });

    it("are passed over one by one when the offer is closed, and left stored", async () => {
      await mounted();
      fireEvent.click(within(offer()!).getByRole("button", { name: t.close }));
      // closing passes over the newest draft only: the older one is offered in its place
      fireEvent.click(within(offer()!).getByRole("button", { name: t.restore }));
      expect(subjectShown()).toBe("Older");
      await closeComposer();
      expect(offer()).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${t.compose}`) }));
      await closeComposer();
      expect(offer()).toBeNull();
      // only the blank message's own local copy went
      const discarded = bridge.callsOf("drafts_discard").map((c) => (c.draft as { id: string }).id);
      expect(discarded).toHaveLength(1);
      expect(discarded).not.toContain("d1");
      expect(discarded).not.toContain("d2");
    });
  });
});

beforeAll(() => {
  // the test DOM has no modal dialogs
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
});

describe("sending", () => {
  afterEach(() => vi.useRealTimers());

  async function sendFromMailto() {
    bridge.handlers.take_mailto = () => ["mailto:bob@x.org?subject=Hi"];
    bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
    await mounted();
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: t.send }));
    await settle();
  }

  it("keeps the sending toast until the send ends, without undo after the delay, and offers to retry a failure", async () => {
    await sendFromMailto();
    expect(document.querySelector("dialog")).toBeNull();
    expect(bridge.callsOf("mail_send")).toHaveLength(1);
    let toast = screen.getByRole("status");
    expect(toast.textContent).toBe(`${t.sendingUndo}${t.undo}`);
    act(() => vi.advanceTimersByTime(60_000));
    toast = screen.getByRole("status");
    expect(toast.textContent).toBe(`${t.sending}×`);
    expect(within(toast).getByRole("button", { name: t.close })).toBeTruthy();
    act(() => bridge.emit("mail-event", { type: "opDone", opId: "s1", kind: "send", ok: false, error: "unreachable" }));
    await settle();
    // the failure stays until the user acts on it
    act(() => vi.advanceTimersByTime(600_000));
    toast = screen.getByRole("status");
    expect(toast.textContent).toContain(`${t.sendFailed}: ${t.errors.unreachable}`);
    fireEvent.click(within(toast).getByRole("button", { name: t.retry }));
    expect((screen.getByLabelText(t.subject) as HTMLInputElement).value).toBe("Hi");
  });

  it("a failed send's toast sits above an open composer's buttons, not over them, and can be closed there", async () => {
    await sendFromMailto();
    act(() => bridge.emit("mail-event", { type: "opDone", opId: "s1", kind: "send", ok: false, error: "unreachable" }));
    await settle();
    act(() => void fireEvent.keyDown(window, { key: "c" }));
    await settle();
    const composer = document.querySelector("dialog")!;
    const toast = within(composer).getByRole("status");
    const footer = composer.querySelector("footer")!;
    expect(footer.contains(toast)).toBe(false);
    expect(toast.compareDocumentPosition(footer) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(within(toast).getByRole("button", { name: t.close }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.querySelector("dialog")).toBe(composer);
  });

  it("undo within the delay reopens the composer and a later opDone finds no send to retry", async () => {
    bridge.handlers.mail_undo = () => ok({});
    await sendFromMailto();
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: t.undo }));
    await settle();
    expect(bridge.callsOf("mail_undo")).toEqual([{ opId: "s1" }]);
    expect((screen.getByLabelText(t.subject) as HTMLInputElement).value).toBe("Hi");
    expect(screen.queryByRole("status")).toBeNull();
    act(() => bridge.emit("mail-event", { type: "opDone", opId: "s1", kind: "send", ok: false }));
    await settle();
    expect(within(screen.getByRole("status")).queryByRole("button", { name: t.retry })).toBeNull();
  });
});

// A send whose last line went out without an answer may have reached the recipient: its toast and
// its draft say so, in either language, and nothing invites a blind second send.
describe.each([["en", uiTexts.en], ["de", uiTexts.de]] as const)("a send the server did not confirm (%s)", (_, texts) => {
  const UNCONFIRMED: MailEvent = {
    type: "opDone", opId: "s1", kind: "send", ok: false, error: "unreachable",
    detail: "network error: connection closed", errorKind: "sendUnconfirmed",
  };
  const note = () => document.querySelector("dialog [role=note]")?.textContent ?? null;
  const subjectShown = () => (screen.getByLabelText(texts.subject) as HTMLInputElement).value;
  const sendFromMailto = async () => {
    bridge.handlers.take_mailto = () => ["mailto:bob@x.org?subject=Hi"];
    bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
    show([account("a")], vi.fn(), texts);
    await settle();
    // The sending toast's undo ends on a timer that must not outlive the test.
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: texts.send }));
    await settle();
  };
  afterEach(() => vi.useRealTimers());

  it("says the message may have been sent and offers its draft, with that said, instead of a retry", async () => {
    await sendFromMailto();
    expect(note()).toBeNull();
    act(() => bridge.emit("mail-event", UNCONFIRMED));
    await settle();
    const toast = screen.getByRole("status");
    expect(toast.textContent).toContain(texts.errorKinds.sendUnconfirmed);
    expect(toast.dataset.kind).toBe("warning");
    expect(toast.textContent).not.toContain(texts.sendFailed);
    expect(within(toast).queryByRole("button", { name: texts.retry })).toBeNull();
    fireEvent.click(within(toast).getByRole("button", { name: texts.openDraft }));
    expect(subjectShown()).toBe("Hi");
    expect(note()).toBe(`${texts.draftMaybeSent} ${texts.maybeSentHint}`);
  });

  it("opens a draft offered at start as maybe sent with the same notice, and an unsaved one without it", async () => {
    const stored = (id: string, subject: string) => ({
      id, accountId: "a", from: "a@tarnwick.de", to: ["bob@x.org"], cc: [], bcc: [], subject, html: "", attachments: [], updatedAt: 1,
    });
    bridge.handlers.drafts_maybe_sent = () => [stored("d3", "Cut short")];
    bridge.handlers.drafts_pending = () => [stored("d1", "Unsaved")];
    bridge.handlers.drafts_save_local = () => ok(true);
    show([account("a")], vi.fn(), texts);
    await settle();
    const offered = () => screen.getByRole("status");
    expect(offered().textContent).toContain(texts.draftMaybeSent);
    fireEvent.click(within(offered()).getByRole("button", { name: texts.restore }));
    expect(subjectShown()).toBe("Cut short");
    expect(note()).toBe(`${texts.draftMaybeSent} ${texts.maybeSentHint}`);
    fireEvent.click(screen.getByRole("button", { name: texts.closeSaves }));
    await settle();
    fireEvent.click(within(offered()).getByRole("button", { name: texts.close }));
    await settle();
    fireEvent.click(within(offered()).getByRole("button", { name: texts.restore }));
    expect(subjectShown()).toBe("Unsaved");
    expect(note()).toBeNull();
  });

  it("offers its draft again each time it is closed without an edit, and opens it again under the notice", async () => {
    bridge.handlers.drafts_save_local = () => ok(true);
    bridge.handlers.drafts_discard = () => ok(true);
    await sendFromMailto();
    act(() => bridge.emit("mail-event", UNCONFIRMED));
    await settle();
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: texts.openDraft }));
    for (let round = 0; round < 2; round++) {
      fireEvent.click(screen.getByRole("button", { name: texts.closeSaves }));
      await settle();
      const offer = screen.getByRole("status");
      expect(offer.textContent).toContain(texts.draftMaybeSent);
      expect(offer.dataset.kind).toBe("warning");
      fireEvent.click(within(offer).getByRole("button", { name: texts.restore }));
      expect(subjectShown()).toBe("Hi");
      expect(note()).toBe(`${texts.draftMaybeSent} ${texts.maybeSentHint}`);
    }
    expect(bridge.callsOf("drafts_discard")).toEqual([]);
    expect(bridge.callsOf("drafts_save_local")).toHaveLength(2);
    // Passed over, it waits for the next start.
    fireEvent.click(screen.getByRole("button", { name: texts.closeSaves }));
    await settle();
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: texts.close }));
    await settle();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("leaves a send that failed for certain with its retry and no notice", async () => {
    await sendFromMailto();
    act(() => bridge.emit("mail-event", { ...UNCONFIRMED, errorKind: undefined }));
    await settle();
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: texts.retry }));
    expect(subjectShown()).toBe("Hi");
    expect(note()).toBeNull();
  });
});

describe("a draft opened again and closed without an edit", () => {
  const closeUnedited = async () => {
    fireEvent.click(screen.getByRole("button", { name: t.closeSaves }));
    await settle();
  };
  const sendFromMailto = async () => {
    bridge.handlers.take_mailto = () => ["mailto:bob@x.org?subject=Hi"];
    await mounted();
    // The sending toast's undo ends on a timer that must not outlive the test.
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: t.send }));
    await settle();
  };
  afterEach(() => vi.useRealTimers());

  it.each<[string, () => Promise<void>]>([
    ["taken back from a send", async () => {
      bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
      bridge.handlers.mail_undo = () => ok({});
      await sendFromMailto();
      fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: t.undo }));
      await settle();
    }],
    ["reopened by Try again after a failed send", async () => {
      bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
      await sendFromMailto();
      act(() => bridge.emit("mail-event", { type: "opDone", opId: "s1", kind: "send", ok: false, error: "unreachable" }));
      await settle();
      fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: t.retry }));
    }],
    ["opened after a send the server did not confirm", async () => {
      bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
      await sendFromMailto();
      act(() => bridge.emit("mail-event", { type: "opDone", opId: "s1", kind: "send", ok: false, error: "timeout", errorKind: "sendUnconfirmed" }));
      await settle();
      fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: t.openDraft }));
    }],
    ["restored at start", async () => {
      bridge.handlers.drafts_pending = () => [
        { id: "d1", accountId: "a", from: "a@tarnwick.de", to: ["bob@x.org"], cc: [], bcc: [], subject: "Hi", html: "", attachments: [], updatedAt: 1 },
      ];
      await mounted();
      fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: t.restore }));
    }],
  ])("keeps the draft %s on this computer", async (_, reopen) => {
    bridge.handlers.drafts_discard = () => ok(true);
    bridge.handlers.drafts_save_local = () => ok(true);
    await reopen();
    expect((screen.getByLabelText(t.subject) as HTMLInputElement).value).toBe("Hi");
    await closeUnedited();
    expect(document.querySelector("dialog")).toBeNull();
    expect(bridge.callsOf("drafts_discard")).toEqual([]);
    expect(bridge.callsOf("drafts_save_local")).toEqual([{ draft: expect.objectContaining({ subject: "Hi", to: ["bob@x.org"] }) }]);
  });

  it("a new message closed without an edit leaves nothing behind", async () => {
    bridge.handlers.drafts_discard = () => ok(true);
    await mounted();
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${t.compose}`) }));
    await closeUnedited();
    expect(bridge.callsOf("drafts_discard")).toHaveLength(1);
    expect(bridge.callsOf("drafts_save_local")).toEqual([]);
  });
});

describe("keys", () => {
  beforeEach(() => {
    bridge.handlers.mail_folders = () => ok([...FOLDERS, folder("Archive", { specialUse: "archive" })]);
  });

  const key = (k: string, target: Window | Element = window) => act(() => void fireEvent.keyDown(target, { key: k }));
  const rows = () => within(screen.getByRole("listbox")).queryAllByRole("option");
  const rowSubjects = () => rows().map((r) => within(r).getByText(/^a-\d+$/).textContent);
  const openSubject = () => {
    const open = rows().find((r) => r.getAttribute("aria-selected") === "true");
    return open ? within(open).getByText(/^a-\d+$/).textContent : undefined;
  };

  async function listed() {
    await mounted();
    await answerLists(() => true, () => ok(page([msg("a", 3), msg("a", 2), msg("a", 1)])));
  }

  it("j and k walk the list, e archives the open conversation and opens the one below", async () => {
    bridge.handlers.mail_bulk = () => ok({ opId: "o1", delayMs: 5000 });
    await listed();
    key("k");
    expect(openSubject()).toBe("a-3");
    key("j");
    key("j");
    key("j");
    expect(openSubject()).toBe("a-1");
    key("k");
    expect(openSubject()).toBe("a-2");
    key("e");
    await settle();
    expect(bridge.callsOf("mail_bulk")).toEqual([
      { messages: [{ accountId: "a", folder: "INBOX", uid: 2 }], action: { kind: "archive" } },
    ]);
    expect(rowSubjects()).toEqual(["a-3", "a-1"]);
    expect(openSubject()).toBe("a-1");
    expect(screen.getByRole("status").textContent).toBe(`${t.didArchive(1)}${t.undo}`);
  });

  // A load asked before the back end took a move, or its undo, answers with the list as it was
  // then: a newer load must stand in for it, or the list shows the move undone, or the undo not.
  it.each<[string, "move" | "undo"]>([
    ["a load asked before a move was taken leaves the moved conversation out", "move"],
    ["a load asked before an undo was taken leaves the conversation brought back in", "undo"],
  ])("%s", async (_, crossed) => {
    bridge.handlers.mail_bulk = () => ok({ opId: "o1", delayMs: 5000 });
    bridge.handlers.mail_undo = () => ok({});
    await listed();
    const all = [msg("a", 3), msg("a", 2), msg("a", 1)];
    const moved = [msg("a", 3), msg("a", 1)];
    await answerLists(() => true, () => ok(page(all)));
    key("j");
    key("j");
    if (crossed === "undo") {
      key("e");
      await settle();
    }
    act(() => bridge.emit("mail-event", { type: "folderChanged", accountId: "a", folder: "INBOX" }));
    await settle();
    const early = lists.filter((c) => !c.answered);
    expect(early).toHaveLength(1);
    if (crossed === "move") key("e");
    else fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: t.undo }));
    await settle();
    const expected = crossed === "move" ? ["a-3", "a-1"] : ["a-3", "a-2", "a-1"];
    expect(rowSubjects()).toEqual(expected);
    // The early load answers as the back end saw the folder when it was asked.
    early[0].answered = true;
    early[0].reply.resolve(ok(page(crossed === "move" ? all : moved)));
    await settle();
    expect(rowSubjects()).toEqual(expected);
    await answerLists(isFresh, () => ok(page(crossed === "move" ? moved : all)));
    expect(rowSubjects()).toEqual(expected);
    expect(lists.every((c) => c.answered)).toBe(true);
  });

  it("? opens the overview, which holds the other keys back until Escape closes it; / focuses the search", async () => {
    await listed();
    key("?");
    const overlay = screen.getByRole("dialog", { name: t.shortcuts });
    key("j");
    expect(openSubject()).toBeUndefined();
    key("Escape", overlay);
    expect(screen.queryByRole("dialog")).toBeNull();
    key("j");
    expect(openSubject()).toBe("a-3");
    key("/");
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: t.search }));
    key("j", document.activeElement!);
    expect(openSubject()).toBe("a-3");
  });
});

describe("an open draft that cannot be kept on this computer", () => {
  afterEach(() => vi.useRealTimers());

  it("marks it in the composer for as long as the autosave keeps failing, and tells a last failed save as a toast once the draft is replaced", async () => {
    bridge.handlers.take_mailto = () => ["mailto:bob@x.org?subject=Hi"];
    bridge.handlers.drafts_save_local = () => ({ ok: false, error: "storage", detail: "Read-only file system" });
    vi.useFakeTimers();
    await mounted();
    fireEvent.change(screen.getByLabelText(t.subject), { target: { value: "Hi there" } });
    const toasts = () => screen.queryAllByRole("status").filter((s) => s.textContent!.startsWith(t.draftKeepFailed));
    const marks: (string | undefined)[] = [];
    for (let tick = 0; tick < 3; tick++) {
      act(() => vi.advanceTimersByTime(3000));
      await settle();
      marks.push(screen.queryByRole("alert")?.textContent);
    }
    expect(bridge.callsOf("drafts_save_local")).toHaveLength(3);
    const mark = `${t.draftKeepFailed}: Read-only file system ${t.draftKeepRetrying}`;
    expect(marks).toEqual([mark, mark, mark]);
    // the composer says it; no toast repeats it beside the mark
    expect(toasts()).toEqual([]);
    // A link replaces the draft: its last save fails where no composer can show it.
    bridge.handlers.take_mailto = () => ["mailto:carol@x.org?subject=Other"];
    act(() => bridge.emit("mailto", {}));
    await settle();
    expect((screen.getByLabelText(t.subject) as HTMLInputElement).value).toBe("Other");
    expect(bridge.callsOf("drafts_save_local").at(-1)).toMatchObject({ draft: { subject: "Hi there" } });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(toasts().map((s) => s.textContent)).toEqual([`${t.draftKeepFailed}: Read-only file system×`]);
  });
});

describe("the settings dialog over the main view", () => {
  // The page root's part: the settings and accounts the back end answers become the view's.
  function Root({ initial, texts = t }: { initial: Account[]; texts?: UiTexts }) {
    const [accounts, setAccounts] = useState(initial);
    const [settings, setSettings] = useState<Settings>({ theme: "system", conversations: true, autostart: false, closeToTray: true });
    return (
      <TextsContext.Provider value={{ t: texts, locale: texts === t ? "en-GB" : "de-DE" }}>
        <MainView
          accounts={accounts}
          settings={settings}
          onSettings={async (patch) => setSettings(await api.settings.set(patch))}
          onAccountsChange={setAccounts}
          onAddAccount={() => {}}
        />
      </TextsContext.Provider>
    );
  }
  const openSettings = async (texts = t) => {
    fireEvent.click(screen.getByRole("button", { name: texts.settings }));
    await settle();
  };

  it.each(DISK_FAILURES)("says why a change could not be stored, and the switch keeps the stored value: $name", async ({ texts, failure }) => {
    bridge.handlers.settings_set = () => ({ ok: false, ...failure });
    render(<Root initial={[account("a")]} texts={texts} />);
    await settle();
    await openSettings(texts);
    const autostart = screen.getByRole("checkbox", { name: new RegExp(texts.autostart) }) as HTMLInputElement;
    fireEvent.click(autostart);
    await settle();
    expect(bridge.callsOf("settings_set")).toEqual([{ patch: { autostart: true } }]);
    const failures = screen.queryAllByRole("status").filter((s) => s.textContent!.startsWith(texts.settingsSaveFailed));
    expect(failures.map((s) => s.textContent)).toEqual([`${texts.settingsSaveFailed}: ${texts.errorKinds[failure.kind]}×`]);
    expect(autostart.checked).toBe(false);
    // in the dialog, in a place of its own under the pane that holds the controls, never over them
    const slot = failures[0].parentElement!.parentElement!;
    expect(slot.matches("dialog [data-toast-slot]")).toBe(true);
    expect(slot.contains(autostart)).toBe(false);
    expect(slot.previousElementSibling?.contains(autostart)).toBe(true);
  });

  it("keeps the open conversation when an account's signature is saved", async () => {
    bridge.handlers.accounts_update = (args) => ok({ ...account("a"), ...(args.patch as object) });
    render(<Root initial={[account("a")]} />);
    await settle();
    await answerLists(() => true, () => ok(page([msg("a", 2), msg("a", 1)])));
    fireEvent.click(within(screen.getByRole("listbox")).getByText("a-2"));
    await settle();
    const openRow = () =>
      within(screen.getByRole("listbox")).getAllByRole("option").find((r) => r.getAttribute("aria-selected") === "true");
    expect(openRow()?.textContent).toContain("a-2");
    expect(screen.queryByText(t.noSelection)).toBeNull();
    const listCalls = bridge.callsOf("mail_list").length;

    await openSettings();
    fireEvent.click(screen.getByRole("button", { name: t.accounts }));
    const signature = screen.getByRole("textbox", { name: t.signature });
    fireEvent.change(signature, { target: { value: "Cheers" } });
    fireEvent.blur(signature);
    await settle();
    expect(bridge.callsOf("accounts_update")).toEqual([{ id: "a", patch: { signature: "Cheers" } }]);
    fireEvent.click(screen.getByRole("button", { name: t.close }));
    await settle();

    expect(bridge.callsOf("mail_list")).toHaveLength(listCalls);
    expect(openRow()?.textContent).toContain("a-2");
    expect(screen.queryByText(t.noSelection)).toBeNull();
  });
});
