import { api } from "../../api";
import type { BulkAction, Draft, Folder, MessageRef, MessageSummary } from "../../api";
import { folderLabel, messageKey, type Thread } from "../../lib";
import type { UiTexts } from "../../texts";
import type { CloseMode } from "../composer";
import type { Toast } from "../toasts/useToasts";
import { failureReason, failureText, type Failure } from "../toasts/failure";
import type { UndoableOp } from "./events";

/** What the actions read of the main view at the moment they run, and what they change. */
export interface ActionContext {
  t: UiTexts;
  threads: Thread[];
  selection: ReadonlySet<string>;
  openThread: Thread | undefined;
  folders: Folder[];
  folderKind: string | undefined;
  undoableOps: Map<string, UndoableOp>;
  /** Which account and folder the list shows now. */
  shownList: () => string;
  /** Applies the change at once, to the list as it is now (not as last rendered). */
  setListMessages: (change: (list: MessageSummary[]) => MessageSummary[]) => void;
  changeTotal: (by: number) => void;
  clearSelection: () => void;
  setOpenThreadKey: (key: string | null) => void;
  setOpenDraft: (draft: Draft | null) => void;
  /**
   * Ids of the drafts opened again whose content may exist nowhere but in the local file:
   * taken back from a send, reopened after a failed send, restored at start.
   */
  reopenedDrafts: Set<string>;
  /** Ids of the drafts whose message may have gone out already, without the server saying so. */
  maybeSentDrafts: ReadonlySet<string>;
  /** Offers the draft to be opened again, as the drafts found at start are offered. */
  offerDraft: (draft: Draft) => void;
  loadList: (options?: { silent?: boolean }) => Promise<void>;
  /**
   * Asks for the list again if a load is out: one asked before the back end took a move or its
   * undo answers with the list as it was then, and would put back what was moved or hide again
   * what was brought back.
   */
  reloadIfLoading: () => void;
  loadFolders: (accountId: string) => void;
  showToast: (toast: Omit<Toast, "id">, lifetime?: number) => string;
  addToast: (toast: Toast) => void;
  updateToast: (id: string, change: (toast: Toast) => Toast) => void;
}

export const refOf = (m: { accountId: string; folder: string; uid: number }): MessageRef => ({
  accountId: m.accountId,
  folder: m.folder,
  uid: m.uid,
});

/** The conversations an action applies to: the given ones, else the selection, else the open one. */
export function actionTargets(ctx: ActionContext, threads?: Thread[]): Thread[] {
  if (threads) return threads;
  if (ctx.selection.size > 0) return ctx.threads.filter((th) => ctx.selection.has(th.id));
  return ctx.openThread ? [ctx.openThread] : [];
}

/** The conversation shown after the targets leave: the first one below them, else the nearest above. */
export function nextThread(threads: Thread[], targets: Thread[]): Thread | undefined {
  const ids = new Set(targets.map((th) => th.id));
  const last = Math.max(-1, ...targets.map((th) => threads.findIndex((x) => x.id === th.id)));
  if (last === -1) return undefined;
  const below = threads.slice(last + 1).find((th) => !ids.has(th.id));
  return below ?? threads.slice(0, last).reverse().find((th) => !ids.has(th.id));
}

/** What a move did, and what to say when its undo came too late. */
function movedTexts(t: UiTexts, action: BulkAction, n: number, folders: Folder[]): { done: string; late: string } {
  switch (action.kind) {
    case "delete":
      return { done: t.didDelete(n), late: t.tooLateDelete(n) };
    case "archive":
      return { done: t.didArchive(n), late: t.tooLateArchive(n) };
    case "spam":
      return { done: t.didSpam(n), late: t.tooLateSpam(n) };
    case "notSpam":
      return { done: t.didNotSpam(n), late: t.tooLateNotSpam(n) };
    case "move": {
      const target = folders.find((f) => f.path === action.target);
      const label = target ? folderLabel(target, t) : action.target;
      return { done: t.didMove(n, label), late: t.tooLateMove(n, label) };
    }
    default:
      return { done: "", late: "" };
  }
}

// A clock that only goes forward, for the undo window.
const now = (): number => performance.now();

/**
 * How much of the undo window is left. The back end starts its window when the request reaches
 * it, which is after the page sent it; counted from the sending, the offer ends before the back
 * end commits, however late its reply came.
 */
function undoTimeLeft(sentAt: number, delayMs: number): number {
  return delayMs - (now() - sentAt);
}

/**
 * An undo the back end refused: the operation goes ahead, so the user is told, never left to
 * believe it was undone. The back end refuses with the kind "alreadyDone" once the commit has begun.
 */
function undoRefused(ctx: ActionContext, failure: Failure, late: string): void {
  const tooLate = failure.kind === "alreadyDone";
  ctx.showToast({ text: tooLate ? late : failureReason(ctx.t, failure), kind: "error" });
}

async function mark(ctx: ActionContext, action: Extract<BulkAction, { kind: "seen" | "flagged" }>, targets: Thread[]) {
  // Flagging marks the newest message only; clearing and read state reach every message.
  const chosen =
    action.kind === "flagged" && action.value ? targets.map((th) => th.latest) : targets.flatMap((th) => th.messages);
  const keys = new Set(chosen.map(messageKey));
  ctx.setListMessages((list) => list.map((m) => (keys.has(messageKey(m)) ? { ...m, [action.kind]: action.value } : m)));
  const reply = await api.mail.bulk(chosen.map(refOf), action);
  if (!reply.ok) {
    ctx.showToast({ text: failureReason(ctx.t, reply), kind: "error" });
    void ctx.loadList({ silent: true });
  }
  if (action.kind === "seen") for (const id of new Set(chosen.map((m) => m.accountId))) ctx.loadFolders(id);
}

async function move(ctx: ActionContext, action: BulkAction, targets: Thread[]) {
  const shown = ctx.shownList();
  const chosen = targets.flatMap((th) => th.messages);
  const keys = new Set(chosen.map(messageKey));
  const next = nextThread(ctx.threads, targets);
  const openWasTarget = ctx.openThread !== undefined && targets.some((th) => th.id === ctx.openThread!.id);
  ctx.setListMessages((list) => list.filter((m) => !keys.has(messageKey(m))));
  ctx.changeTotal(-chosen.length);
  ctx.clearSelection();
  if (openWasTarget) ctx.setOpenThreadKey(next ? messageKey(next.latest) : null);
  const sentAt = now();
  const reply = await api.mail.bulk(chosen.map(refOf), action);
  if (!reply.ok) {
    ctx.showToast({ text: failureReason(ctx.t, reply), kind: "error" });
    void ctx.loadList({ silent: true });
    return;
  }
  const { opId, delayMs } = reply.data;
  ctx.reloadIfLoading();
  ctx.undoableOps.set(opId, { kind: "bulk", removed: chosen });
  const texts = movedTexts(ctx.t, action, targets.length, ctx.folders);
  const undo = async () => {
    ctx.undoableOps.delete(opId);
    const undone = await api.mail.undo(opId);
    if (!undone.ok) {
      undoRefused(ctx, undone, texts.late);
      return;
    }
    // After a switch to another folder the messages belong to a list no longer shown; they
    // return there with its next load.
    if (ctx.shownList() === shown) {
      // The back end lists the messages again from the moment it accepts the undo, so a
      // load that came back in between may hold them and count them already. As they
      // are shown and hidden together, holding any of them means the count has them all.
      let returned = 0;
      ctx.setListMessages((list) => {
        const listed = new Set(list.map(messageKey));
        const missing = chosen.filter((m) => !listed.has(messageKey(m)));
        returned = missing.length === chosen.length ? chosen.length : 0;
        return [...list, ...missing];
      });
      ctx.changeTotal(returned);
      ctx.reloadIfLoading();
    }
    ctx.showToast({ text: ctx.t.undone, kind: "success" }, 2000);
  };
  const left = undoTimeLeft(sentAt, delayMs);
  // A reply that came after the window leaves nothing to undo: the move is only reported.
  if (left <= 0) ctx.showToast({ text: texts.done, kind: "success" });
  else ctx.showToast({ text: texts.done, kind: "success", action: { label: ctx.t.undo, run: () => void undo() } }, left);
}

/** Marks at once and asks the back end; moves optimistically and offers undo while the back end waits. */
export function runAction(ctx: ActionContext, action: BulkAction, threads?: Thread[]): Promise<void> {
  const targets = actionTargets(ctx, threads);
  if (targets.length === 0) return Promise.resolve();
  if (action.kind === "seen" || action.kind === "flagged") return mark(ctx, action, targets);
  return move(ctx, action, targets);
}

/** Closes the composer at once, then sends; the sending toast offers undo until the window, counted from the request, ends. */
export async function sendDraft(ctx: ActionContext, draft: Draft): Promise<void> {
  ctx.setOpenDraft(null);
  const sentAt = now();
  const reply = await api.mail.send(draft);
  if (!reply.ok) {
    ctx.showToast({ text: failureReason(ctx.t, reply), kind: "error" });
    reopenDraft(ctx, draft);
    return;
  }
  const { opId, delayMs } = reply.data;
  ctx.undoableOps.set(opId, { kind: "send", draft });
  const undo = async () => {
    ctx.undoableOps.delete(opId);
    const undone = await api.mail.undo(opId);
    if (undone.ok) reopenDraft(ctx, undone.data.draft ?? draft);
    else undoRefused(ctx, undone, ctx.t.tooLateSend);
  };
  const t = ctx.t;
  const left = undoTimeLeft(sentAt, delayMs);
  if (left <= 0) {
    ctx.addToast({ id: opId, kind: "pending", text: t.sending });
    return;
  }
  ctx.addToast({ id: opId, kind: "pending", text: t.sendingUndo, action: { label: t.undo, run: () => void undo() } });
  setTimeout(() => ctx.updateToast(opId, (toast) => ({ ...toast, text: t.sending, action: undefined })), left);
}

/** Opens a draft whose only copy may be the local file, so that closing it keeps that file. */
export function reopenDraft(ctx: Pick<ActionContext, "setOpenDraft" | "reopenedDrafts">, draft: Draft): void {
  ctx.reopenedDrafts.add(draft.id);
  ctx.setOpenDraft(draft);
}

async function keepLocal(ctx: ActionContext, draft: Draft): Promise<void> {
  const reply = await api.drafts.saveLocal(draft);
  if (!reply.ok) ctx.showToast({ text: failureText(ctx.t, ctx.t.draftKeepFailed, reply), kind: "error" });
}

export async function closeComposer(ctx: ActionContext, draft: Draft, mode: CloseMode): Promise<void> {
  ctx.setOpenDraft(null);
  const reopened = ctx.reopenedDrafts.delete(draft.id);
  if (mode === "unchanged" && ctx.maybeSentDrafts.has(draft.id)) {
    // Closed unedited, most likely to look in Sent first: it is offered again at once, so the
    // user gets back to it, under its notice. Nothing of it is discarded: its send's record
    // goes with a discard of any copy of the draft.
    ctx.offerDraft(draft);
    if (reopened) await keepLocal(ctx, draft);
    return;
  }
  if (mode === "unchanged" && reopened) {
    // Unedited, but what it holds may be on this computer only (a send taken back, a failed
    // send, a restored draft): the close keeps it there instead of deleting the only copy.
    await keepLocal(ctx, draft);
    return;
  }
  if (mode === "unchanged") {
    // Only the local copy goes: a copy on the server stays as it was.
    const { serverRef: _kept, ...local } = draft;
    void api.drafts.discard(local);
    return;
  }
  if (mode === "discard") {
    await api.drafts.discard(draft);
    ctx.showToast({ text: ctx.t.draftDiscarded, kind: "success" });
  } else {
    const reply = await api.drafts.saveServer(draft);
    if (reply.ok) ctx.showToast({ text: ctx.t.draftSaved, kind: "success" });
    else ctx.showToast({ text: failureText(ctx.t, ctx.t.draftSaveFailed, reply), kind: "error" });
  }
  if (ctx.folderKind === "drafts") void ctx.loadList({ silent: true });
  ctx.loadFolders(draft.accountId);
}
