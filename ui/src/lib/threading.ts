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
  const s = id.trim();
  // One cut for both angle brackets: ids are normalized by the thousand at start.
  const start = s.startsWith("<") ? 1 : 0;
  const end = s.length > start && s.endsWith(">") ? s.length - 1 : s.length;
  return end > start ? s.slice(start, end).toLowerCase() : undefined;
}

// Every prefix word starts with one of these letters, and the prefix may only be preceded by
// spacing; any other first character rules a prefix out without running the pattern.
const PREFIX_FIRST = new Set("rRaAsSvVfFwWtT".split("").map((c) => c.charCodeAt(0)));

function mayHavePrefix(subject: string): boolean {
  const c = subject.charCodeAt(0);
  // Spacing (ASCII controls and space, or the non-ASCII spaces) may lead the prefix.
  return c <= 0x20 || c >= 0x80 || PREFIX_FIRST.has(c);
}

export function hasSubjectPrefix(subject: string | null | undefined): boolean {
  const s = subject ?? "";
  return s !== "" && mayHavePrefix(s) && PREFIX.test(s);
}

// Whether folding changes more than case: spacing other than single inner spaces.
const UNFOLDED_SPACING = /[^\S ]|\s\s|^\s|\s$/;

function foldSpacingAndCase(s: string): string {
  return UNFOLDED_SPACING.test(s) ? s.replace(/\s+/g, " ").trim().toLowerCase() : s.toLowerCase();
}

/** The conversation key of a subject: reply and forward prefixes removed, spacing and case folded. */
export function normalizeSubject(subject: string | null | undefined): string {
  return subjectKey(subject ?? "", null, 0);
}

// normalizeSubject, also noting in `prefixed[i]` whether the subject had a prefix (1) or not (0).
function subjectKey(subject: string, prefixed: Uint8Array | null, i: number): string {
  let s = subject;
  while (s !== "" && mayHavePrefix(s)) {
    const stripped = s.replace(PREFIX, "");
    if (stripped === s) break;
    s = stripped;
  }
  if (prefixed) prefixed[i] = s === subject ? 0 : 1;
  return s === "" ? "" : foldSpacingAndCase(s);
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

// Text keys held apart per account, so that no lookup builds a joined key.
class PerAccount {
  private readonly maps = new Map<string, Map<string, number>>();
  private lastAccount: string | null = null;
  private last: Map<string, number> | null = null;

  of(accountId: string): Map<string, number> {
    if (accountId === this.lastAccount && this.last) return this.last;
    let map = this.maps.get(accountId);
    if (!map) {
      map = new Map();
      this.maps.set(accountId, map);
    }
    this.lastAccount = accountId;
    this.last = map;
    return map;
  }
}

/**
 * Groups messages into conversations by Message-ID references and by subject, never across
 * accounts. Runs on every change of the list and first while the main view starts, so it stays
 * linear and lean: a union-find with path compression over input positions, hash maps keyed by
 * text, and no per-message arrays.
 */
export function buildConversations(messages: readonly MessageSummary[]): Thread[] {
  const n = messages.length;
  const parent = new Int32Array(n);
  for (let i = 0; i < n; i++) parent[i] = i;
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

  const byId = new PerAccount();
  for (let i = 0; i < n; i++) {
    const m = messages[i];
    const id = normalizeMessageId(m.messageId);
    if (id !== undefined) byId.of(m.accountId).set(id, i);
  }

  const joinReferenced = (i: number, ids: Map<string, number>, ref: string | undefined) => {
    const id = normalizeMessageId(ref);
    if (id === undefined) return;
    const found = ids.get(id);
    if (found !== undefined) join(i, found);
  };
  for (let i = 0; i < n; i++) {
    const m = messages[i];
    const ids = byId.of(m.accountId);
    joinReferenced(i, ids, m.inReplyTo);
    for (const ref of m.references) joinReferenced(i, ids, ref);
  }

  const anchors = new PerAccount();
  const prefixed = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const m = messages[i];
    const key = subjectKey(m.subject ?? "", prefixed, i);
    if (key === "") continue;
    const slots = anchors.of(m.accountId);
    const anchor = slots.get(key);
    if (anchor === undefined) slots.set(key, i);
    else if (prefixed[i] === 1 || prefixed[anchor] === 1) join(i, anchor);
  }

  // Groups in the order of their first message; a group's slot is found through its root.
  const slotOfRoot = new Int32Array(n).fill(-1);
  const groups: MessageSummary[][] = [];
  for (let i = 0; i < n; i++) {
    const root = find(i);
    const slot = slotOfRoot[root];
    if (slot === -1) {
      slotOfRoot[root] = groups.length;
      groups.push([messages[i]]);
    } else {
      groups[slot].push(messages[i]);
    }
  }

  const threads: Thread[] = new Array(groups.length);
  for (let g = 0; g < groups.length; g++) {
    const group = groups[g];
    if (group.length > 1) group.sort(byDateThenUid);
    threads[g] = threadOf(group);
  }
  return threads.sort(byLatestDateDescending);
}

/** Every message a thread of its own, newest first; equal dates keep their input order. */
export function threadPerMessage(messages: readonly MessageSummary[]): Thread[] {
  return [...messages]
    .sort((a, b) => (a.date === b.date ? 0 : a.date > b.date ? -1 : 1))
    .map((m) => threadOf([m]));
}

/**
 * Groups a small made-up list and drops the result. The engine compiles the grouping's code as
 * it runs it, so a first run is several times slower than the next: run while the stored list
 * is on its way, this moves that cost out of the wait for the first rows.
 */
export function warmUpConversations(): void {
  const made: MessageSummary[] = [];
  for (let i = 0; i < 400; i++) {
    const topic = `Topic ${i % 40}`;
    made.push({
      accountId: "warm-up",
      folder: "INBOX",
      uid: 400 - i,
      messageId: `<m${i}@warm-up>`,
      inReplyTo: i % 4 === 1 ? `<m${i - 1}@warm-up>` : undefined,
      references: i % 4 === 1 ? [`<m${i - 1}@warm-up>`] : [],
      subject: i % 3 === 0 ? `Re: ${topic}` : topic,
      to: [],
      cc: [],
      date: new Date(Date.UTC(2025, 0, 1, 0, 400 - i)).toISOString(),
      seen: i % 2 === 0,
      flagged: false,
      answered: false,
      draft: false,
      hasAttachments: false,
      size: 1,
    });
  }
  buildConversations(made);
}
