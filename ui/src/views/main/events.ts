import type { Account, Draft, MailEvent, MessageRef, MessageSummary, SpecialUse } from "../../api";
import type { UiTexts } from "../../texts";
import { failureReason, failureText } from "../toasts/failure";
import type { Toast } from "../toasts/useToasts";

/** An operation the back end still holds for its undo window. */
export type UndoableOp =
  | { kind: "bulk"; removed: MessageSummary[] }
  | { kind: "send"; draft: Draft };

export interface EventContext {
  accounts: Account[];
  accountId: string;
  currentFolder: string | null;
  searchText: string;
  folderKind: SpecialUse | undefined;
  t: UiTexts;
  undoableOps: Map<string, UndoableOp>;
  loadFolders: (accountId: string) => void;
  loadAllFolders: () => void;
  loadList: (options?: { silent?: boolean }) => Promise<void>;
  showToast: (toast: Omit<Toast, "id">, lifetime?: number) => string;
  dismissToast: (id: string) => void;
  /**
   * Opens a draft whose only copy may be the local file (closing it unedited keeps that file);
   * with `maybeSent` the composer says that its message may have gone out already.
   */
  reopenDraft: (draft: Draft, maybeSent?: boolean) => void;
  composeNew: () => void;
  openSettings: () => void;
  /** Shows the message's folder (reloading it silently when it is already shown) and opens it once listed. */
  openMessage: (ref: MessageRef, showsFolder: boolean) => void;
}

function showsFolder(ctx: EventContext, accountId: string, folder: string): boolean {
  if (ctx.currentFolder === null) return folder === "INBOX";
  return accountId === ctx.accountId && folder === ctx.currentFolder;
}

/** The main view's reaction to one "mail-event" payload, against its current state. */
export function reactToMailEvent(event: MailEvent, ctx: EventContext): void {
  const { t } = ctx;
  switch (event.type) {
    case "folderChanged":
    case "newMail":
      ctx.loadFolders(event.accountId);
      if (ctx.searchText === "" && showsFolder(ctx, event.accountId, event.folder)) void ctx.loadList({ silent: true });
      return;
    case "openMessage":
      ctx.openMessage(event.ref, showsFolder(ctx, event.ref.accountId, event.ref.folder));
      return;
    case "opDone": {
      const op = ctx.undoableOps.get(event.opId);
      ctx.undoableOps.delete(event.opId);
      const failure = { error: event.error ?? "unknown", detail: event.detail, kind: event.errorKind };
      if (event.kind === "send") {
        ctx.dismissToast(event.opId);
        if (event.ok) {
          ctx.showToast(
            event.sentCopy
              ? { text: failureText(t, t.sentNotSaved, event.sentCopy), kind: "warning" }
              : { text: t.sent, kind: "success" },
          );
          ctx.loadAllFolders();
          if (ctx.folderKind === "sent" || ctx.folderKind === "drafts") void ctx.loadList({ silent: true });
        } else if (event.errorKind === "sendUnconfirmed") {
          // The server may hold the message: no "try again", only the draft with that said.
          const draft = op?.kind === "send" ? op.draft : undefined;
          ctx.showToast(
            {
              text: failureReason(t, failure),
              kind: "warning",
              action: draft ? { label: t.openDraft, run: () => ctx.reopenDraft(draft, true) } : undefined,
            },
            0,
          );
        } else {
          const draft = op?.kind === "send" ? op.draft : undefined;
          ctx.showToast(
            {
              text: failureText(t, t.sendFailed, failure),
              kind: "error",
              action: draft ? { label: t.retry, run: () => ctx.reopenDraft(draft) } : undefined,
            },
            0,
          );
        }
      } else if (event.ok) {
        if (event.unconfirmed) ctx.showToast({ text: t.bulkUnconfirmed, kind: "info" });
        ctx.loadAllFolders();
      } else {
        // Cut off with nothing to finish it: the messages are shown where they were.
        ctx.showToast(
          event.unconfirmed
            ? { text: t.bulkMayNotHaveHappened, kind: "warning" }
            : { text: failureReason(t, failure), kind: "error" },
        );
        void ctx.loadList({ silent: true });
      }
      return;
    }
    case "attachmentRefused":
      ctx.showToast({ text: failureReason(t, { error: event.error, detail: event.detail, kind: event.errorKind }), kind: "error" });
      return;
    case "command":
      if (event.command === "compose") ctx.composeNew();
      else ctx.openSettings();
      return;
    default:
      return;
  }
}
