import type { Account, Folder, MessagePage, MessageSummary, SpecialUse } from "../../api";
import type { Envelope } from "../../api";
import { readStored } from "../../lib";

export const LAST_ACCOUNT_KEY = "tarnwick-mail-last-account";
export const WIDTHS_KEY = "tarnwick-mail-widths-2";

export interface PaneWidths {
  sidebar: number;
  list: number;
}

export const DEFAULT_WIDTHS: PaneWidths = { sidebar: 244, list: 400 };
export const SIDEBAR_BOUNDS = { min: 216, max: 360 } as const;
export const LIST_BOUNDS = { min: 300, max: 640 } as const;

export interface ListTarget {
  accountId: string;
  folder: string;
}

/** The account the main view opens with: the one shown last, while it exists, else the first. */
export function openingAccount(accounts: Account[]): string {
  const stored = readStored<unknown>(LAST_ACCOUNT_KEY, null);
  return accounts.some((a) => a.id === stored) ? (stored as string) : accounts[0].id;
}

/** The folders a list load reads: every account's INBOX in All inboxes, else the one shown folder. */
export function listTargets(accounts: Account[], accountId: string, folder: string | null): ListTarget[] {
  if (folder === null) return accounts.map((a) => ({ accountId: a.id, folder: "INBOX" }));
  return [{ accountId, folder }];
}

export function okPages(replies: Envelope<MessagePage>[]): MessagePage[] {
  return replies.flatMap((r) => (r.ok ? [r.data] : []));
}

/**
 * The list after a fresh pass: messages of accounts whose reply failed stay as they were, the
 * others are replaced by their fresh pages in target order.
 */
export function mergeFresh(
  current: MessageSummary[],
  targets: ListTarget[],
  replies: Envelope<MessagePage>[],
): MessageSummary[] {
  const fresh = new Set(targets.filter((_, i) => replies[i].ok).map((t) => t.accountId));
  const kept = current.filter((m) => !fresh.has(m.accountId));
  return [...kept, ...okPages(replies).flatMap((p) => p.messages)];
}

/**
 * Whether two lists show the same: the same messages in the same order with the same flags. A
 * message's other fields never change under its uid, so a refresh that finds nothing new keeps
 * the list it had and spares regrouping and redrawing.
 */
export function sameList(a: readonly MessageSummary[], b: readonly MessageSummary[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((m, i) => {
    const n = b[i];
    return (
      m.uid === n.uid &&
      m.folder === n.folder &&
      m.accountId === n.accountId &&
      m.seen === n.seen &&
      m.flagged === n.flagged &&
      m.answered === n.answered &&
      m.draft === n.draft
    );
  });
}

/** The sum of every account's inbox unseen count; accounts without a known inbox count 0. */
export function unreadTotal(accounts: Account[], foldersByAccount: Record<string, Folder[]>): number {
  let total = 0;
  for (const account of accounts) {
    const inbox = foldersByAccount[account.id]?.find((f) => f.specialUse === "inbox");
    total += inbox?.unseen ?? 0;
  }
  return total;
}

export function folderKindOf(folder: string | null, folders: Folder[]): SpecialUse | undefined {
  if (folder === null) return "inbox";
  return folders.find((f) => f.path === folder)?.specialUse;
}

export function ownAddressesOf(accounts: Account[]): string[] {
  return accounts.flatMap((a) => [a.email, ...a.aliases.map((alias) => alias.address)]);
}

export function readWidths(value: unknown): PaneWidths {
  if (typeof value === "object" && value !== null) {
    const { sidebar, list } = value as Record<string, unknown>;
    if (typeof sidebar === "number" && typeof list === "number") return { sidebar, list };
  }
  return DEFAULT_WIDTHS;
}
