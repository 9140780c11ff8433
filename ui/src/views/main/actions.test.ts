import { bridge, fail, ok } from "../../test/fakeBridge";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BulkAction, Draft, MessageSummary } from "../../api";
import { messageKey, threadPerMessage, type Thread } from "../../lib";
import { uiTexts } from "../../texts";
import type { Toast } from "../toasts/useToasts";
import { type ActionContext, actionTargets, closeComposer, nextThread, runAction, sendDraft } from "./actions";
import { DISK_FAILURES } from "../../test/diskFailures";
import { summary } from "../../test/messages";

const t = uiTexts.en;

const msg = summary;

// The back end's answer to an undo whose operation is no longer pending: the page goes by its kind.
const tooLate = { ok: false, error: "unknown", detail: "already done", kind: "alreadyDone" };

const draft: Draft = { id: "d", accountId: "a", from: "a@x", to: ["b@x"], cc: [], bcc: [], subject: "", html: "<p>x</p>", attachments: [], updatedAt: 0, serverRef: { accountId: "a", folder: "Drafts", uid: 3 } };

function context(messages: MessageSummary[], over: Partial<ActionContext> = {}) {
  const state = {
    shown: "a|INBOX", list: messages, total: 10, openKey: null as string | null, draft: null as Draft | null, toasts: [] as Toast[],
    offered: [] as Draft[],
  };
  const ctx: ActionContext = {
    t,
    threads: threadPerMessage(messages),
    selection: new Set(),
    openThread: undefined,
    folders: [{ path: "Work/Old", name: "Old", delimiter: "/", unseen: 0, selectable: true }],
    folderKind: "inbox",
    undoableOps: new Map(),
    shownList: () => state.shown,
    setListMessages: (change) => (state.list = change(state.list)),
    changeTotal: (by) => (state.total = Math.max(0, state.total + by)),
    clearSelection: vi.fn(),
    setOpenThreadKey: (key) => (state.openKey = key),
    setOpenDraft: (d) => (state.draft = d),
    reopenedDrafts: new Set(),
    maybeSentDrafts: new Set(),
    offerDraft: (d) => state.offered.push(d),
    loadList: vi.fn(async () => {}),
    reloadIfLoading: vi.fn(),
    loadFolders: vi.fn(),
    showToast: vi.fn((toast: Omit<Toast, "id">) => {
      state.toasts.push({ ...toast, id: String(state.toasts.length) });
      return String(state.toasts.length - 1);
    }),
    addToast: (toast) => state.toasts.push(toast),
    updateToast: (id, change) => (state.toasts = state.toasts.map((x) => (x.id === id ? change(x) : x))),
    ...over,
  };
  return { ctx, state };
}

beforeEach(() => bridge.reset());
afterEach(() => vi.useRealTimers());

describe("targets", () => {
  const threads = threadPerMessage([msg(1), msg(2), msg(3)]);
  it.each<[string, Partial<ActionContext>, Thread[] | undefined, Thread[]]>([
    ["given threads win over selection and open thread", { selection: new Set([threads[0].id]), openThread: threads[1] }, [threads[2]], [threads[2]]],
    ["the selection in list order, unknown ids ignored", { selection: new Set([threads[2].id, "gone", threads[0].id]), openThread: threads[1] }, undefined, [threads[0], threads[2]]],
    ["else the open thread", { openThread: threads[1] }, undefined, [threads[1]]],
    ["else none", {}, undefined, []],
  ])("%s", (_, over, given, expected) => {
    const { ctx } = context([msg(1), msg(2), msg(3)], over);
    expect(actionTargets(ctx, given)).toEqual(expected);
  });
});

describe("marking", () => {
  const conversation = (): Thread => ({
    id: "th",
    messages: [msg(1), msg(2, { flagged: true, seen: false })],
    latest: msg(2, { flagged: true, seen: false }),
    unread: 1,
    flagged: true,
    hasAttachments: false,
  });

  it.each<[string, { kind: "seen" | "flagged"; value: boolean }, number[]]>([
    ["flagging marks the latest message", { kind: "flagged", value: true }, [2]],
    ["unflagging clears every message", { kind: "flagged", value: false }, [1, 2]],
    ["read reaches every message", { kind: "seen", value: true }, [1, 2]],
  ])("%s", async (_, action, uids) => {
    bridge.handlers.mail_bulk = () => ok({ opId: "", delayMs: 0 });
    const { ctx, state } = context([msg(1), msg(2, { flagged: true, seen: false })]);
    await runAction(ctx, action, [conversation()]);
    expect((bridge.callsOf("mail_bulk")[0].messages as { uid: number }[]).map((m) => m.uid)).toEqual(uids);
    for (const m of state.list) if (uids.includes(m.uid)) expect(m[action.kind]).toBe(action.value);
    expect(ctx.loadFolders).toHaveBeenCalledTimes(action.kind === "seen" ? 1 : 0);
    expect(ctx.showToast).not.toHaveBeenCalled();
  });

  it("a failed mark shows the error and reloads silently", async () => {
    bridge.handlers.mail_bulk = () => fail("unreachable");
    const { ctx } = context([msg(1)]);
    await runAction(ctx, { kind: "seen", value: false }, ctx.threads);
    expect(ctx.showToast).toHaveBeenCalledWith({ text: t.errors.unreachable, kind: "error" });
    expect(ctx.loadList).toHaveBeenCalledWith({ silent: true });
    expect(ctx.loadFolders).toHaveBeenCalledWith("a");
  });

  it("does nothing without a target", async () => {
    const { ctx } = context([msg(1)]);
    await runAction(ctx, { kind: "delete" });
    expect(bridge.calls).toEqual([]);
  });
});

describe("moving", () => {
  const threads = threadPerMessage([msg(1), msg(2), msg(3), msg(4)]);
  const at = (...i: number[]) => i.map((n) => threads[n]);
  it.each<[string, Thread[], Thread | undefined]>([
    ["the one below", at(1), threads[2]],
    ["below the last target", at(0, 2), threads[3]],
    ["nearest above the last target at the end", at(1, 3), threads[2]],
    ["above at the end", at(3), threads[2]],
    ["none when all go", at(0, 1, 2, 3), undefined],
  ])("next thread: %s", (_, targets, expected) => {
    expect(nextThread(threads, targets)).toBe(expected);
  });

  it("removes the open conversation, opens the next, and undo brings it back once", async () => {
    bridge.handlers.mail_bulk = () => ok({ opId: "op1", delayMs: 5000 });
    bridge.handlers.mail_undo = () => ok({});
    const messages = [msg(1), msg(2), msg(3)];
    const { ctx, state } = context(messages);
    ctx.openThread = ctx.threads[0];
    await runAction(ctx, { kind: "move", target: "Work/Old" });
    expect(state.list.map((m) => m.uid)).toEqual([1, 2]);
    expect(state.total).toBe(9);
    expect(state.openKey).toBe(messageKey(msg(2)));
    expect(ctx.undoableOps.get("op1")).toEqual({ kind: "bulk", removed: [msg(3)] });
    expect(ctx.showToast).toHaveBeenCalledWith(expect.objectContaining({ text: "Moved to “Old”" }), expect.any(Number));
    state.toasts[0].action!.run();
    await vi.waitFor(() => expect(state.toasts.at(-1)!.text).toBe(t.undone));
    expect(bridge.callsOf("mail_undo")).toEqual([{ opId: "op1" }]);
    expect(state.list.map((m) => m.uid)).toEqual([1, 2, 3]);
    expect(state.total).toBe(10);
    expect(ctx.undoableOps.size).toBe(0);
    expect(ctx.showToast).toHaveBeenLastCalledWith({ text: t.undone, kind: "success" }, 2000);
  });

  it("counts conversations in the toast and messages in the header; leaves another open thread open", async () => {
    bridge.handlers.mail_bulk = () => ok({ opId: "op", delayMs: 5000 });
    const messages = [msg(1), msg(2), msg(3), msg(4)];
    const { ctx, state } = context(messages);
    ctx.openThread = ctx.threads[3];
    state.openKey = "kept";
    ctx.selection = new Set([ctx.threads[0].id, ctx.threads[1].id, "gone"]);
    await runAction(ctx, { kind: "delete" });
    expect(state.total).toBe(8);
    expect(state.openKey).toBe("kept");
    expect(state.toasts[0].text).toBe(t.didDelete(2));
    expect(ctx.clearSelection).toHaveBeenCalled();
  });

  // Two messages (uids 2 and 3) deleted from a list of three whose header counted 10.
  it.each<[string, { list: number[]; total: number } | null, number]>([
    ["no load in between: both return and are counted", null, 10],
    ["a load while they were hidden lacks them and their count", { list: [1], total: 7 }, 9],
    ["a load after the back end listed them again holds one and counts both", { list: [1, 2], total: 10 }, 10],
  ])("undo brings each message back once: %s", async (_, load, total) => {
    bridge.handlers.mail_bulk = () => ok({ opId: "op", delayMs: 5000 });
    bridge.handlers.mail_undo = () => ok({});
    const { ctx, state } = context([msg(1), msg(2), msg(3)]);
    ctx.selection = new Set(ctx.threads.filter((th) => th.latest.uid !== 1).map((th) => th.id));
    await runAction(ctx, { kind: "delete" });
    expect(state.list.map((m) => m.uid)).toEqual([1]);
    expect(state.total).toBe(8);
    if (load) {
      state.list = load.list.map((uid) => msg(uid));
      state.total = load.total;
    }
    state.toasts[0].action!.run();
    await vi.waitFor(() => expect(state.toasts.at(-1)!.text).toBe(t.undone));
    expect(state.list.map((m) => m.uid).sort()).toEqual([1, 2, 3]);
    expect(state.total).toBe(total);
  });

  it("undo after a switch to another folder leaves that folder's list alone", async () => {
    bridge.handlers.mail_bulk = () => ok({ opId: "op", delayMs: 5000 });
    bridge.handlers.mail_undo = () => ok({});
    const { ctx, state } = context([msg(1)]);
    await runAction(ctx, { kind: "delete" }, ctx.threads);
    state.shown = "a|Sent";
    state.list = [msg(7, { folder: "Sent" })];
    state.total = 1;
    state.toasts[0].action!.run();
    await vi.waitFor(() => expect(state.toasts.at(-1)!.text).toBe(t.undone));
    expect(state.list.map((m) => m.uid)).toEqual([7]);
    expect(state.total).toBe(1);
  });

  it("a refused move shows the error and reloads", async () => {
    bridge.handlers.mail_bulk = () => fail("noFolder");
    const { ctx, state } = context([msg(1)]);
    await runAction(ctx, { kind: "archive" }, ctx.threads);
    expect(state.toasts.map((x) => x.text)).toEqual([t.errors.noFolder]);
    expect(ctx.loadList).toHaveBeenCalledWith({ silent: true });
  });

  // The back end refuses an undo that reaches it after the commit began; the move goes ahead.
  it.each<[string, BulkAction, string, unknown]>([
    ["delete", { kind: "delete" }, t.tooLateDelete(1), tooLate],
    ["archive", { kind: "archive" }, t.tooLateArchive(1), tooLate],
    ["spam", { kind: "spam" }, t.tooLateSpam(1), tooLate],
    ["not spam", { kind: "notSpam" }, t.tooLateNotSpam(1), tooLate],
    ["move", { kind: "move", target: "Work/Old" }, t.tooLateMove(1, "Old"), tooLate],
    ["move, refused for another reason", { kind: "move", target: "Work/Old" }, t.errors.unreachable, fail("unreachable")],
    ["move, too late in other words", { kind: "move", target: "Work/Old" }, t.tooLateMove(1, "Old"), { ...tooLate, detail: "gone" }],
    ["move, the old words without the kind", { kind: "move", target: "Work/Old" }, "already done", { ...tooLate, kind: undefined }],
  ])("an undo refused (%s) says so and leaves the messages out", async (_, action, text, refusal) => {
    bridge.handlers.mail_bulk = () => ok({ opId: "op", delayMs: 5000 });
    bridge.handlers.mail_undo = () => refusal;
    const { ctx, state } = context([msg(1), msg(2)]);
    await runAction(ctx, action, ctx.threads.filter((th) => th.latest.uid === 2));
    state.toasts[0].action!.run();
    await vi.waitFor(() => expect(state.toasts).toHaveLength(2));
    expect(state.toasts[1]).toEqual(expect.objectContaining({ text, kind: "error" }));
    expect(state.list.map((m) => m.uid)).toEqual([1]);
    expect(state.total).toBe(9);
    expect(ctx.undoableOps.size).toBe(0);
  });
});

// The back end's window starts when the request reaches it, so the page's offer is counted from
// the moment the request went out, whenever the reply comes.
describe("the undo window", () => {
  beforeEach(() => vi.useFakeTimers());

  // Answers after `ms` of the page's time.
  const replyAfter = (ms: number, reply: unknown) => () => new Promise((resolve) => setTimeout(() => resolve(reply), ms));

  it.each<[string, number, number | null]>([
    ["a prompt reply offers undo for the whole window", 0, 5000],
    ["a late reply offers undo for what is left of it", 1200, 3800],
    ["a reply at the window's end offers none", 5000, null],
    ["a reply after the window offers none", 7000, null],
  ])("moving: %s", async (_, replyMs, lifetime) => {
    bridge.handlers.mail_bulk = replyAfter(replyMs, ok({ opId: "op", delayMs: 5000 }));
    const { ctx, state } = context([msg(1)]);
    const done = runAction(ctx, { kind: "archive" }, ctx.threads);
    await vi.advanceTimersByTimeAsync(replyMs);
    await done;
    expect(state.toasts).toHaveLength(1);
    expect(state.toasts[0].text).toBe(t.didArchive(1));
    if (lifetime === null) {
      expect(state.toasts[0].action).toBeUndefined();
      expect(ctx.showToast).toHaveBeenCalledWith(expect.anything());
    } else {
      expect(state.toasts[0].action?.label).toBe(t.undo);
      expect(ctx.showToast).toHaveBeenCalledWith(expect.anything(), lifetime);
    }
    expect(ctx.undoableOps.has("op")).toBe(true);
  });

  it.each<[string, number]>([
    ["a prompt reply", 0],
    ["a late reply", 1200],
    ["a reply at the window's end", 5000],
    ["a reply after the window", 7000],
  ])("sending: after %s, undo is offered until 5000 ms after the request, and no longer", async (_, replyMs) => {
    bridge.handlers.mail_send = replyAfter(replyMs, ok({ opId: "s1", delayMs: 5000 }));
    const { ctx, state } = context([]);
    const done = sendDraft(ctx, draft);
    await vi.advanceTimersByTimeAsync(replyMs);
    await done;
    const offered = () => state.toasts[0].action !== undefined;
    if (replyMs < 5000) {
      await vi.advanceTimersByTimeAsync(4999 - replyMs);
      expect([offered(), state.toasts[0].text]).toEqual([true, t.sendingUndo]);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(state.toasts).toEqual([{ id: "s1", kind: "pending", text: t.sending }].map((x) => expect.objectContaining(x)));
    expect(offered()).toBe(false);
    expect(ctx.undoableOps.get("s1")).toEqual({ kind: "send", draft });
  });
});


describe("sending and closing the composer", () => {
  it("shows the pending toast, which loses its undo after the delay", async () => {
    vi.useFakeTimers();
    bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
    const { ctx, state } = context([]);
    state.draft = draft;
    await sendDraft(ctx, draft);
    expect(state.draft).toBeNull();
    expect(state.toasts).toEqual([expect.objectContaining({ id: "s1", kind: "pending", text: t.sendingUndo })]);
    expect(ctx.undoableOps.get("s1")).toEqual({ kind: "send", draft });
    vi.advanceTimersByTime(5000);
    expect(state.toasts[0]).toEqual({ id: "s1", kind: "pending", text: t.sending, action: undefined });
  });

  it.each<[string, unknown, string]>([
    ["the too-late text when the send has begun", tooLate, t.tooLateSend],
    ["the reason when the undo failed otherwise", fail("unreachable"), t.errors.unreachable],
  ])("a refused undo of a send leaves the composer closed and shows %s", async (_, refusal, text) => {
    bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
    bridge.handlers.mail_undo = () => refusal;
    const { ctx, state } = context([]);
    await sendDraft(ctx, draft);
    state.toasts[0].action!.run();
    await vi.waitFor(() => expect(state.toasts).toHaveLength(2));
    expect(state.toasts[1]).toEqual(expect.objectContaining({ text, kind: "error" }));
    expect(state.draft).toBeNull();
    expect(ctx.reopenedDrafts.size).toBe(0);
    expect(ctx.undoableOps.size).toBe(0);
  });

  it.each<[string, unknown, string]>([
    ["the back end's draft", ok({ draft: { ...draft, id: "back" } }), "back"],
    ["the sent draft when none comes back", ok({}), "d"],
  ])("undo reopens %s", async (_, reply, id) => {
    bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
    bridge.handlers.mail_undo = () => reply;
    const { ctx, state } = context([]);
    await sendDraft(ctx, draft);
    state.toasts[0].action!.run();
    await vi.waitFor(() => expect(state.draft?.id).toBe(id));
  });

  it("a refused send reopens the composer with the draft and says why", async () => {
    bridge.handlers.mail_send = () => Promise.reject("gone");
    const { ctx, state } = context([]);
    await sendDraft(ctx, draft);
    expect(state.draft).toBe(draft);
    expect(state.toasts.map((x) => x.text)).toEqual(["gone"]);
  });

  it.each<[string, (ctx: ActionContext) => Promise<void>]>([
    ["after a refused send", async (ctx) => {
      bridge.handlers.mail_send = () => fail("unreachable");
      await sendDraft(ctx, draft);
    }],
    ["after a send taken back", async (ctx) => {
      bridge.handlers.mail_send = () => ok({ opId: "s1", delayMs: 5000 });
      bridge.handlers.mail_undo = () => ok({});
      await sendDraft(ctx, draft);
      ctx.undoableOps.clear();
      const undo = (ctx.addToast as ReturnType<typeof vi.fn>).mock.calls[0][0].action.run;
      undo();
      await vi.waitFor(() => expect(ctx.reopenedDrafts.size).toBe(1));
    }],
  ])("an unedited close %s keeps the draft's local copy; the next unedited close discards it", async (_, reopen) => {
    bridge.handlers.drafts_discard = () => ok(true);
    bridge.handlers.drafts_save_local = () => ok(true);
    const { ctx, state } = context([], { addToast: vi.fn() });
    await reopen(ctx);
    expect(state.draft).toEqual(draft);
    await closeComposer(ctx, draft, "unchanged");
    expect(bridge.callsOf("drafts_discard")).toEqual([]);
    expect(bridge.callsOf("drafts_save_local")).toEqual([{ draft }]);
    // opened again from the Drafts folder, the same draft is a copy of the server's
    await closeComposer(ctx, draft, "unchanged");
    expect(bridge.callsOf("drafts_discard")).toHaveLength(1);
  });

  it.each(DISK_FAILURES)("says in its own words why a reopened draft could not be kept: $name", async ({ texts, failure }) => {
    bridge.handlers.drafts_save_local = () => ({ ok: false, ...failure });
    const { ctx, state } = context([], { t: texts });
    ctx.reopenedDrafts.add(draft.id);
    await closeComposer(ctx, draft, "unchanged");
    expect(state.toasts).toEqual([
      expect.objectContaining({ text: `${texts.draftKeepFailed}: ${texts.errorKinds[failure.kind]}`, kind: "error" }),
    ]);
  });

  // Its send's record follows the draft under any id, and a discard of any copy ends it.
  it.each<[string, boolean, "unchanged" | "discard" | "save", string[], boolean]>([
    ["reopened and unedited is kept on this computer and offered again", true, "unchanged", ["drafts_save_local"], true],
    ["opened from Drafts and unedited keeps both copies and is offered again", false, "unchanged", [], true],
    ["edited is saved to the server, where Drafts lists it", true, "save", ["drafts_save_server"], false],
    ["discarded is gone", false, "discard", ["drafts_discard"], false],
  ])("a draft whose message may have been sent, %s", async (_, reopened, mode, calls, offered) => {
    for (const command of ["drafts_save_local", "drafts_save_server", "drafts_discard"]) bridge.handlers[command] = () => ok(true);
    const { ctx, state } = context([], { maybeSentDrafts: new Set([draft.id]) });
    if (reopened) ctx.reopenedDrafts.add(draft.id);
    await closeComposer(ctx, draft, mode);
    expect(bridge.calls.map((c) => c.command)).toEqual(calls);
    expect(bridge.calls.every((c) => (c.args.draft as Draft).id === draft.id)).toBe(true);
    expect(state.offered).toEqual(offered ? [draft] : []);
    expect(state.draft).toBeNull();
  });

  it.each<[string, "unchanged" | "discard" | "save", unknown, boolean, string[]]>([
    ["unchanged keeps the server copy", "unchanged", null, false, []],
    ["discard deletes both copies", "discard", null, true, [t.draftDiscarded]],
    ["save stores on the server", "save", ok(draft), true, [t.draftSaved]],
    ["a failed save shows its error", "save", fail("noFolder"), true, [`${t.draftSaveFailed}: ${t.errors.noFolder}`]],
    [
      "a save that cannot read an attachment says so, not that the password store failed",
      "save",
      { ok: false, error: "storage", detail: "report.txt: No such file or directory (os error 2)", kind: "attachmentGone" },
      true,
      [`${t.draftSaveFailed}: ${t.errorKinds.attachmentGone("report.txt")}`],
    ],
  ])("%s", async (_, mode, saveReply, withRef, toasts) => {
    bridge.handlers.drafts_discard = () => ok(true);
    bridge.handlers.drafts_save_server = () => saveReply;
    const { ctx, state } = context([], { folderKind: "drafts" });
    await closeComposer(ctx, draft, mode);
    const sent = (bridge.callsOf(mode === "save" ? "drafts_save_server" : "drafts_discard")[0].draft as Draft);
    expect(sent.serverRef !== undefined).toBe(withRef);
    expect(state.toasts.map((x) => x.text)).toEqual(toasts);
    expect(ctx.loadList).toHaveBeenCalledTimes(mode === "unchanged" ? 0 : 1);
    expect(ctx.loadFolders).toHaveBeenCalledTimes(mode === "unchanged" ? 0 : 1);
  });
});
