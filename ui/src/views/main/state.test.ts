import { describe, expect, it } from "vitest";
import type { MessageSummary } from "../../api";
import { mergeFresh, sameList } from "./state";

const msg = (accountId: string, uid: number, over: Partial<MessageSummary> = {}): MessageSummary =>
  ({ accountId, folder: "INBOX", uid, seen: true, flagged: false, answered: false, draft: false, subject: "", references: [], to: [], cc: [], date: "", hasAttachments: false, size: 0, ...over });

describe("list merging", () => {
  it("replaces the accounts that answered and keeps the others in place", () => {
    const current = [msg("a", 1), msg("b", 1), msg("a", 2)];
    const merged = mergeFresh(
      current,
      [{ accountId: "a", folder: "INBOX" }, { accountId: "b", folder: "INBOX" }],
      [{ ok: true, data: { folder: "INBOX", total: 1, messages: [msg("a", 3)], hasMore: false, fromCache: false } }, { ok: false, error: "auth" }],
    );
    expect(merged.map((m) => `${m.accountId}${m.uid}`)).toEqual(["b1", "a3"]);
  });

  it.each<[string, MessageSummary[], boolean]>([
    ["the same messages and flags", [msg("a", 1), msg("a", 2)], true],
    ["a flag changed", [msg("a", 1), msg("a", 2, { seen: false })], false],
    ["another order", [msg("a", 2), msg("a", 1)], false],
    ["a message more", [msg("a", 1), msg("a", 2), msg("a", 3)], false],
    ["another account's uid", [msg("a", 1), msg("b", 2)], false],
  ])("a refresh with %s keeps the list: %s", (_, fresh, same) => {
    expect(sameList([msg("a", 1), msg("a", 2)], fresh)).toBe(same);
  });
});
