import type { MessageSummary } from "../api";

/** A read, unflagged INBOX summary of account "a", one second newer per uid; `over` changes any field. */
export const summary = (uid: number, over: Partial<MessageSummary> = {}): MessageSummary => ({
  accountId: "a",
  folder: "INBOX",
  uid,
  references: [],
  subject: `s${uid}`,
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
