import type { Account, Address, Draft, MessageDetail } from "../api/types";
import { applySignature, escapeHtml, textToHtml } from "../html";
import type { UiTexts } from "../texts";
import { formatFullDate } from "./format";
import { addressPart, displayAddress, formatRecipient } from "./recipients";
import { prefixSubject } from "./threading";

/** What the builders need of the main view: the accounts, the current one and the page language. */
export interface DraftContext {
  accounts: readonly Account[];
  current: Account;
  t: UiTexts;
  locale: string;
}

const EMPTY_LINE = "<div><br></div>";

function freshId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : String(Math.random());
}

/** The defaults of every draft the page makes itself, overwritten by the given fields. */
export function newDraft(account: Account, fields: Partial<Draft> = {}): Draft {
  return {
    id: freshId(),
    accountId: account.id,
    from: account.email,
    to: [],
    cc: [],
    bcc: [],
    subject: "",
    html: "",
    attachments: [],
    updatedAt: Date.now(),
    ...fields,
  };
}

/** An empty message with the account's signature. */
export function newMessageDraft(account: Account): Draft {
  return newDraft(account, { html: applySignature(EMPTY_LINE, account.signature) });
}

function accountOf(ctx: DraftContext, message: MessageDetail): Account {
  return ctx.accounts.find((a) => a.id === message.accountId) ?? ctx.current;
}

function ownAddresses(accounts: readonly Account[]): Set<string> {
  const own = new Set<string>();
  for (const account of accounts) {
    own.add(account.email.toLowerCase());
    for (const alias of account.aliases) own.add(alias.address.toLowerCase());
  }
  return own;
}

/** The alias the message was sent to (first in the account's alias order), else the account's address. */
export function replySender(account: Account, message: MessageDetail): string {
  const received = new Set([...message.to, ...message.cc].map((a) => a.address.toLowerCase()));
  return account.aliases.find((alias) => received.has(alias.address))?.address ?? account.email;
}

function recipientEntries(candidates: readonly (Address | undefined)[], own: Set<string>): string[] {
  const entries: string[] = [];
  const seen = new Set<string>();
  for (const candidate of candidates) {
    if (!candidate || own.has(candidate.address.toLowerCase())) continue;
    const entry = formatRecipient(candidate);
    const address = addressPart(entry);
    if (seen.has(address)) continue;
    seen.add(address);
    entries.push(entry);
  }
  return entries;
}

function quotedText(message: MessageDetail): string {
  return textToHtml((message.text ?? "").replace(/\s+$/, ""));
}

function quoteBlock(ctx: DraftContext, message: MessageDetail): string {
  const sender = message.from?.name || message.from?.address || "";
  const header = ctx.t.quoteHeader(formatFullDate(message.date, ctx.locale), sender);
  return `<div class="tarn-quote"><div>${escapeHtml(header)}</div><blockquote>${quotedText(message)}</blockquote></div>`;
}

function forwardBlock(ctx: DraftContext, message: MessageDetail): string {
  const header = [
    ctx.t.forwardHeader,
    `${ctx.t.from}: ${displayAddress(message.from)}`,
    `${ctx.t.subject}: ${message.subject}`,
    `${ctx.t.to}: ${message.to.map(displayAddress).join(", ")}`,
    formatFullDate(message.date, ctx.locale),
  ].join("\n");
  return `<div class="tarn-quote">${textToHtml(header)}<br><br>${quotedText(message)}</div>`;
}

/** A reply to the sender (or the first Reply-To), or to everyone with `all`; own addresses left out. */
export function replyDraft(ctx: DraftContext, message: MessageDetail, all: boolean): Draft {
  const account = accountOf(ctx, message);
  const own = ownAddresses(ctx.accounts);
  const first = message.replyTo.length > 0 ? message.replyTo[0] : message.from;
  const to = recipientEntries(all ? [first, ...message.to] : [first], own);
  const cc = all ? recipientEntries(message.cc, own) : [];
  const draft = newDraft(account, {
    from: replySender(account, message),
    to,
    cc,
    subject: prefixSubject(message.subject, "reply"),
    html: applySignature(EMPTY_LINE + quoteBlock(ctx, message), account.signature),
    references: message.messageId ? [...message.references, message.messageId] : [...message.references],
    replyToRef: { accountId: message.accountId, folder: message.folder, uid: message.uid },
  });
  if (message.messageId) draft.inReplyTo = message.messageId;
  return draft;
}

/** A forward that keeps every attachment by reference to the stored message. */
export function forwardDraft(ctx: DraftContext, message: MessageDetail): Draft {
  const account = accountOf(ctx, message);
  return newDraft(account, {
    from: replySender(account, message),
    subject: prefixSubject(message.subject, "forward"),
    html: applySignature(EMPTY_LINE + forwardBlock(ctx, message), account.signature),
    attachments: message.attachments.map((a) => ({
      filename: a.filename,
      size: a.size,
      source: { accountId: message.accountId, folder: message.folder, uid: message.uid, index: a.index },
    })),
  });
}

function listEntries(text: string | null): string[] {
  if (text === null) return [];
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/** A draft from a mailto: link for the current account; a link that does not parse gives a new message. */
export function mailtoDraft(ctx: DraftContext, url: string): Draft {
  const account = ctx.current;
  let parsed: URL;
  let to: string[];
  try {
    parsed = new URL(url);
    to = listEntries(decodeURIComponent(parsed.pathname));
  } catch {
    return newMessageDraft(account);
  }
  // get() answers the first occurrence of a key, matched exactly
  const query = new URLSearchParams(parsed.search);
  return newDraft(account, {
    to,
    cc: listEntries(query.get("cc")),
    bcc: listEntries(query.get("bcc")),
    subject: query.get("subject") ?? "",
    html: applySignature(`<div>${textToHtml(query.get("body") ?? "")}<br></div>`, account.signature),
  });
}
