import type { MessageSummary } from "../api/types";

/** One conversation of the message list: messages oldest first, `latest` the newest. */
export interface Thread {
  id: string;
  messages: MessageSummary[];
  latest: MessageSummary;
  unread: number;
  flagged: boolean;
  hasAttachments: boolean;
}

const SEP = "\u0001";

/** The page-wide identity of a message. */
export function messageKey(m: { accountId: string; folder: string; uid: number }): string {
  return `${m.accountId}${SEP}${m.folder}${SEP}${m.uid}`;
}

// No `u` flag on purpose: without it, case-insensitive matching never maps a non-ASCII
// letter (such as the long s) onto the ASCII letters of the prefix words.
const PREFIX = /^\s*(?:re|aw|antw|sv|vs|ref|fwd?|wg|tr|rv)\s*(?:\[\d+\]|\(\d+\))?\s*:\s*/i;
const REPLY_PREFIX = /^\s*(re|aw|antw)\s*:/i;
const FORWARD_PREFIX = /^\s*(fwd?|wg)\s*:/i;

export function normalizeMessageId(id: string | null | undefined): string | undefined {
  if (id == null) return undefined;
  let s = id.trim();
  if (s.startsWith("<")) s = s.slice(1);
  if (s.endsWith(">")) s = s.slice(0, -1);
  s = s.toLowerCase();
  return s === "" ? undefined : s;
}

export function hasSubjectPrefix(subject: string | null | undefined): boolean {
  return PREFIX.test(subject ?? "");
}

/** The conversation key of a subject: reply and forward prefixes removed, spacing and case folded. */
export function normalizeSubject(subject: string | null | undefined): string {
  let s = subject ?? "";
  for (;;) {
    const stripped = s.replace(PREFIX, "");
    if (stripped === s) break;
    s = stripped;
  }
  return s.replace(/\s+/g, " ").trim().toLowerCase();
}

export function prefixSubject(subject: string | null | undefined, mode: "reply" | "forward"): string {
  const s = (subject ?? "").trim();
  if (mode === "reply") return REPLY_PREFIX.test(s) ? s : `Re: ${s}`;
  return FORWARD_PREFIX.test(s) ? s : `Fwd: ${s}`;
}

function threadOf(messages: MessageSummary[]): Thread {
  const latest = messages[messages.length - 1];
  let unread = 0;
  let flagged = false;
  let hasAttachments = false;
  for (const m of messages) {
    if (!m.seen) unread++;
    flagged ||= m.flagged;
    hasAttachments ||= m.hasAttachments;
  }
  return { id: messageKey(latest), messages, latest, unread, flagged, hasAttachments };
}

function byDateThenUid(a: MessageSummary, b: MessageSummary): number {
  if (a.date !== b.date) return a.date < b.date ? -1 : 1;
  return a.uid - b.uid;
}

function byLatestDateDescending(a: Thread, b: Thread): number {
  if (a.latest.date === b.latest.date) return 0;
  return a.latest.date > b.latest.date ? -1 : 1;
}

/**
 * Groups messages into conversations by Message-ID references and by subject, never across
 * accounts. Runs on every change of the list, so it stays near-linear: a union-find with path
 * compression over input positions and hash maps keyed by text.
 */
export function buildConversations(messages: readonly MessageSummary[]): Thread[] {
  const n = messages.length;
  const parent = Array.from({ length: n }, (_, i) => i);
  const find = (i: number): number => {
    let root = i;
    while (parent[root] !== root) root = parent[root];
    while (parent[i] !== root) {
      const next = parent[i];
      parent[i] = root;
      i = next;
    }
    return root;
  };
  const join = (a: number, b: number) => {
    const ra = find(a);
    const rb = find(b);
    if (ra !== rb) parent[ra] = rb;
  };

  const byId = new Map<string, number>();
  messages.forEach((m, i) => {
    const id = normalizeMessageId(m.messageId);
    if (id !== undefined) byId.set(m.accountId + SEP + id, i);
  });

  messages.forEach((m, i) => {
    for (const ref of [m.inReplyTo, ...m.references]) {
      const id = normalizeMessageId(ref);
      if (id === undefined) continue;
      const found = byId.get(m.accountId + SEP + id);
      if (found !== undefined) join(i, found);
    }
  });

  const anchors = new Map<string, number>();
  messages.forEach((m, i) => {
    const key = normalizeSubject(m.subject);
    if (key === "") return;
    const slot = m.accountId + SEP + key;
    const anchor = anchors.get(slot);
    if (anchor === undefined) anchors.set(slot, i);
    else if (hasSubjectPrefix(m.subject) || hasSubjectPrefix(messages[anchor].subject)) join(i, anchor);
  });

  const groups = new Map<number, MessageSummary[]>();
  messages.forEach((m, i) => {
    const root = find(i);
    const group = groups.get(root);
    if (group) group.push(m);
    else groups.set(root, [m]);
  });

  const threads = [...groups.values()].map((group) => threadOf(group.sort(byDateThenUid)));
  return threads.sort(byLatestDateDescending);
}

/** Every message a thread of its own, newest first; equal dates keep their input order. */
export function threadPerMessage(messages: readonly MessageSummary[]): Thread[] {
  return [...messages]
    .sort((a, b) => (a.date === b.date ? 0 : a.date > b.date ? -1 : 1))
    .map((m) => threadOf([m]));
}
