import { describe, expect, it } from "vitest";
import type { MessageSummary } from "../../api";
import { buildConversations, messageKey } from "../../lib";
import { initialExpansion, readerRows } from "./folding";

function conversation(seen: boolean[]) {
  const messages: MessageSummary[] = seen.map((s, i) => ({
    accountId: "a",
    folder: "INBOX",
    uid: i + 1,
    messageId: `<m${i}@x>`,
    inReplyTo: i > 0 ? `<m${i - 1}@x>` : undefined,
    references: [],
    subject: "s",
    to: [],
    cc: [],
    date: `2026-01-0${i + 1}T00:00:00.000Z`,
    seen: s,
    flagged: false,
    answered: false,
    draft: false,
    hasAttachments: false,
    size: 1,
  }));
  const [thread] = buildConversations(messages);
  return thread;
}

// "1".."n" for drawn messages (by position), "+k" for the fold row with its count
function layout(seen: boolean[], expand: (keys: Set<string>, thread: ReturnType<typeof conversation>) => void = () => {}) {
  const thread = conversation(seen);
  const expansion = initialExpansion(thread);
  const keys = new Set(expansion.expandedKeys);
  expand(keys, thread);
  return readerRows(thread.messages, { ...expansion, expandedKeys: keys })
    .map((row) => (row.kind === "fold" ? `+${row.count}` : String(row.message.uid)))
    .join(" ");
}

describe("folding", () => {
  it.each([
    ["3 messages are never folded", [true, true, false], "1 2 3"],
    ["4 with only the latest unread", [true, true, true, false], "1 +1 3 4"],
    ["6 with the third unseen", [true, true, false, true, true, true], "1 +2 3 5 6"],
    ["6 with the second unseen", [true, false, true, true, true, true], "1 2 +2 5 6"],
    ["unseen first and last two change nothing", [false, true, true, true, false, false], "1 +3 5 6"],
  ])("%s", (_name, seen, rows) => {
    expect(layout(seen)).toBe(rows);
  });

  it("collapsing an expanded middle message folds it away", () => {
    expect(layout([true, true, false, true, true, true], (keys, thread) => keys.delete(messageKey(thread.messages[2])))).toBe(
      "1 +3 5 6",
    );
  });

  it("expands the latest and the unseen, and shows all of short conversations", () => {
    const thread = conversation([false, true, true, true]);
    const { expandedKeys, showAllMessages } = initialExpansion(thread);
    expect([...expandedKeys].sort()).toEqual([messageKey(thread.messages[0]), thread.id].sort());
    expect(showAllMessages).toBe(false);
    expect(initialExpansion(conversation([true, true, true])).showAllMessages).toBe(true);
  });
});
