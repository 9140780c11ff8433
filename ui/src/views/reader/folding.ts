import type { MessageDetail, MessageSummary } from "../../api";
import { messageKey, type Thread } from "../../lib";

/** A message's entry of the main view's details: loading, loaded or failed with an error text. */
export type DetailEntry =
  | { state: "loading" }
  | { state: "ready"; detail: MessageDetail }
  | { state: "error"; error: string };

export function loadedDetail(entry: DetailEntry | undefined): MessageDetail | undefined {
  return entry?.state === "ready" ? entry.detail : undefined;
}

export interface Expansion {
  expandedKeys: ReadonlySet<string>;
  showAllMessages: boolean;
}

/** What a freshly shown conversation opens with: the latest and every unseen message; short ones unfolded. */
export function initialExpansion(thread: Thread): Expansion {
  const expandedKeys = new Set<string>([thread.id]);
  for (const m of thread.messages) if (!m.seen) expandedKeys.add(messageKey(m));
  return { expandedKeys, showAllMessages: thread.messages.length <= 3 };
}

export type ReaderRow = { kind: "message"; message: MessageSummary } | { kind: "fold"; count: number };

/**
 * The drawn rows: the first message and the last two always, a middle message only when it is
 * expanded; the other middle messages are not drawn, and one row counting them all stands where
 * the first of them was.
 */
export function readerRows(messages: readonly MessageSummary[], expanded: Expansion): ReaderRow[] {
  const n = messages.length;
  const folding = !expanded.showAllMessages && n > 3;
  const rows: ReaderRow[] = [];
  let fold: { kind: "fold"; count: number } | undefined;
  messages.forEach((message, i) => {
    const middle = i >= 1 && i <= n - 3;
    if (folding && middle && !expanded.expandedKeys.has(messageKey(message))) {
      if (!fold) {
        fold = { kind: "fold", count: 0 };
        rows.push(fold);
      }
      fold.count++;
      return;
    }
    rows.push({ kind: "message", message });
  });
  return rows;
}
