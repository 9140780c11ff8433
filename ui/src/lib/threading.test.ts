import { describe, expect, it } from "vitest";
import type { MessageSummary } from "../api/types";
import {
  buildConversations,
  hasSubjectPrefix,
  messageKey,
  normalizeMessageId,
  normalizeSubject,
  prefixSubject,
  threadPerMessage,
  type Thread,
} from "./threading";

let nextUid = 1000;

/** A summary whose subject and uid default to its label, for readable case tables. */
function msg(label: string, fields: Partial<MessageSummary> = {}): MessageSummary {
  return {
    accountId: "a",
    uid: nextUid--,
    references: [],
    subject: label,
    to: [],
    cc: [],
    date: "2025-01-01T10:00:00.000Z",
    seen: true,
    flagged: false,
    answered: false,
    draft: false,
    hasAttachments: false,
    size: 1,
    ...fields,
    // the label travels in `folder` so that expected groupings can name messages
    folder: label,
  };
}

const labels = (threads: Thread[]) => threads.map((t) => t.messages.map((m) => m.folder));
const d = (minute: number) => `2025-01-01T10:${String(minute).padStart(2, "0")}:00.000Z`;

describe("normalizeMessageId", () => {
  it.each([
    [undefined, undefined],
    [null, undefined],
    ["", undefined],
    ["<>", undefined],
    ["  \t ", undefined],
    ["abc@host", "abc@host"],
    ["  <ABC@Host>  ", "abc@host"],
    ["<<x>>", "<x>"],
    ["<x", "x"],
    ["x>", "x"],
    ["<", undefined],
    [">", undefined],
    ["< x >", " x "],
  ])("%j gives %j", (input, want) => {
    expect(normalizeMessageId(input)).toBe(want);
  });
});

describe("normalizeSubject and hasSubjectPrefix", () => {
  it.each([
    ["Re: AW: Fwd: Hello", "hello", true],
    ["RE [2]: Hello   World", "hello world", true],
    ["Re:", "", true],
    ["Re: Fwd:", "", true],
    ["Reply: x", "reply: x", false],
    ["[team] Re: x", "[team] re: x", false],
    ["Re(2): x", "x", true],
    ["Re [2]: x", "x", true],
    ["AW: x", "x", true],
    ["Re[ 2]: x", "re[ 2]: x", false],
    ["Re[x]: y", "re[x]: y", false],
    ["\u00a0\ufeffSV : vs: tr:rv:ref:wg:antw:fw: Ende", "ende", true],
    ["re:\u2003Über\u3000ALLES", "über alles", true],
    // U+017F folds to "s" only under Unicode case folding, which the prefix words do not use
    ["\u017fv: x", "\u017fv: x", false],
    ["", "", false],
    [undefined, "", false],
    // subjects whose first character rules out a prefix still fold spacing and case
    ["Hello  World", "hello world", false],
    ["Hello\tWorld\n", "hello world", false],
    ["Quarterly \u00a0Report ", "quarterly report", false],
    ["Meeting: Re: x", "meeting: re: x", false],
    ["Übersicht", "übersicht", false],
    ["   ", "", false],
    // a prefix word's first letter alone, or behind spacing of any kind
    ["Travel plans", "travel plans", false],
    ["Tr: Travel", "travel", true],
    ["\tWG:x", "x", true],
    ["\u3000Fwd: x", "x", true],
    ["Re: Quarterly  report", "quarterly report", true],
  ])("%j", (subject, key, prefixed) => {
    expect(normalizeSubject(subject)).toBe(key);
    expect(hasSubjectPrefix(subject)).toBe(prefixed);
  });
});

describe("prefixSubject", () => {
  it.each([
    ["Hello", "reply", "Re: Hello"],
    ["  Hello  ", "reply", "Re: Hello"],
    ["RE: Hello", "reply", "RE: Hello"],
    ["aw : Hello", "reply", "aw : Hello"],
    ["Re[2]: x", "reply", "Re: Re[2]: x"],
    ["SV: x", "reply", "Re: SV: x"],
    ["Fwd: x", "reply", "Re: Fwd: x"],
    [undefined, "reply", "Re: "],
    ["Hello", "forward", "Fwd: Hello"],
    ["FW: Hello", "forward", "FW: Hello"],
    ["WG: Hello", "forward", "WG: Hello"],
    ["Re: Hello", "forward", "Fwd: Re: Hello"],
  ] as const)("%j as %s", (subject, mode, want) => {
    expect(prefixSubject(subject, mode)).toBe(want);
    expect(normalizeSubject(want)).toBe(normalizeSubject(subject));
  });
});

describe("messageKey", () => {
  it("joins account, folder and uid with U+0001", () => {
    expect(messageKey({ accountId: "acc", folder: "INBOX/Sub", uid: 42 })).toBe("acc\u0001INBOX/Sub\u000142");
  });
});

describe("buildConversations", () => {
  const cases: [string, MessageSummary[], string[][]][] = [
    [
      "ids match across case and angle brackets",
      [msg("A", { messageId: "abc@x", date: d(1) }), msg("B", { subject: "other", inReplyTo: " <ABC@X> ", date: d(2) })],
      [["A", "B"]],
    ],
    [
      "references never cross accounts",
      [
        msg("A", { accountId: "1", messageId: "m@x", date: d(1) }),
        msg("B", { accountId: "2", subject: "zz", inReplyTo: "m@x", date: d(2) }),
      ],
      [["B"], ["A"]],
    ],
    [
      "subjects never cross accounts",
      [msg("Re: Hi", { accountId: "1", date: d(2) }), msg("Hi", { accountId: "2", date: d(1) })],
      [["Re: Hi"], ["Hi"]],
    ],
    [
      "a chain joins transitively",
      [
        msg("A", { messageId: "a", date: d(1) }),
        msg("B", { subject: "b", messageId: "b", inReplyTo: "a", date: d(2) }),
        msg("C", { subject: "c", references: ["a", "b"], date: d(3) }),
      ],
      [["A", "B", "C"]],
    ],
    [
      "inReplyTo and references both join",
      [
        msg("A", { messageId: "a", date: d(1) }),
        msg("B", { subject: "b", messageId: "b", date: d(2) }),
        msg("C", { subject: "c", references: ["a"], inReplyTo: "b", date: d(3) }),
      ],
      [["A", "B", "C"]],
    ],
    [
      "replies to a parent outside the list join only by subject",
      [
        msg("x1", { subject: "Plan", inReplyTo: "gone", date: d(1) }),
        msg("x2", { subject: "Other", inReplyTo: "gone", date: d(2) }),
      ],
      [["x2"], ["x1"]],
    ],
    [
      "a message without messageId joins by its own references but is unreachable",
      [
        msg("P", { subject: "p", messageId: "p", date: d(1) }),
        msg("Q", { subject: "q", inReplyTo: "p", date: d(2) }),
        msg("R", { subject: "r", inReplyTo: "", references: ["", "<>"], date: d(3) }),
      ],
      [["R"], ["P", "Q"]],
    ],
    [
      "of two copies of one Message-ID only the later is reachable",
      [
        msg("first", { subject: "s1", messageId: "dup", date: d(1) }),
        msg("second", { subject: "s2", messageId: "<DUP>", date: d(2) }),
        msg("reply", { subject: "s3", inReplyTo: "dup", date: d(3) }),
      ],
      [["second", "reply"], ["first"]],
    ],
    ["Hello and Re: Hello join", [msg("Hello", { date: d(1) }), msg("Re: Hello", { date: d(2) })], [["Hello", "Re: Hello"]]],
    ["Hello and Hello stay apart", [msg("Hello", { date: d(1) }), msg("Hello", { date: d(2) })], [["Hello"], ["Hello"]]],
    ["Re: Hello twice joins", [msg("Re: Hello", { date: d(1) }), msg("Re: Hello", { date: d(2) })], [["Re: Hello", "Re: Hello"]]],
    ["Fwd: Hello and Hello join", [msg("Fwd: Hello", { date: d(2) }), msg("Hello", { date: d(1) })], [["Hello", "Fwd: Hello"]]],
    [
      "spacing and case are folded",
      [msg("hello   world", { date: d(1) }), msg("RE: Hello World", { date: d(2) })],
      [["hello   world", "RE: Hello World"]],
    ],
    [
      "only the anchor is joined by subject",
      [msg("Hello", { uid: 3, date: d(3) }), msg("Hello", { uid: 2, date: d(2) }), msg("Re: Hello", { uid: 1, date: d(1) })],
      [["Re: Hello", "Hello"], ["Hello"]],
    ],
    [
      "an empty or prefix-only subject never joins by subject",
      [msg("", { date: d(1) }), msg("Re: Fwd:", { date: d(2) }), msg("Re:", { date: d(3) }), msg("", { date: d(4) })],
      [[""], ["Re:"], ["Re: Fwd:"], [""]],
    ],
    [
      "equal dates inside a thread order by uid",
      [msg("Re: T", { uid: 9, date: d(5) }), msg("T", { uid: 4, date: d(5) })],
      [["T", "Re: T"]],
    ],
    [
      "equal latest dates keep the order of the groups",
      [msg("one", { date: d(5) }), msg("two", { date: d(5) }), msg("three", { date: d(5) })],
      [["one"], ["two"], ["three"]],
    ],
  ];

  it.each(cases)("%s", (_name, input, want) => {
    expect(labels(buildConversations(input))).toEqual(want);
  });

  it("puts back messages at the end of the input, where they anchor only new keys", () => {
    const list = [msg("Re: Hi", { uid: 20, date: d(5) }), msg("other", { uid: 19, date: d(4) })];
    const putBack = [msg("Hi", { uid: 10, date: d(1) }), msg("Lonely", { uid: 9, date: d(2) })];
    // "Re: Hi" is the anchor of "hi"; the put-back "Hi" joins it because the anchor has a prefix
    expect(labels(buildConversations([...list, ...putBack]))).toEqual([["Hi", "Re: Hi"], ["other"], ["Lonely"]]);
  });

  it("computes unread, flagged, hasAttachments, latest and id", () => {
    const ms = [
      msg("Re: X", { uid: 5, date: d(5), seen: true }),
      msg("Re: X", { uid: 4, date: d(4), seen: false, flagged: true }),
      msg("Re: X", { uid: 3, date: d(3), seen: true }),
      msg("Re: X", { uid: 2, date: d(2), seen: false, hasAttachments: true }),
      msg("X", { uid: 1, date: d(1), seen: true }),
    ];
    const [t] = buildConversations(ms);
    expect(t.messages.map((m) => m.uid)).toEqual([1, 2, 3, 4, 5]);
    expect(t.latest.uid).toBe(5);
    expect(t.id).toBe(messageKey(ms[0]));
    expect(t).toMatchObject({ unread: 2, flagged: true, hasAttachments: true });
  });

  it("changes a thread's id when a newer message joins", () => {
    const base = msg("Topic", { uid: 1, date: d(1) });
    const before = buildConversations([base]);
    const newer = msg("Re: Topic", { uid: 2, date: d(2) });
    const after = buildConversations([newer, base]);
    expect(after).toHaveLength(1);
    expect(after[0].id).not.toBe(before[0].id);
    expect(after[0].id).toBe(messageKey(newer));
  });

  it("groups 6,000 messages well within a second", () => {
    const many: MessageSummary[] = [];
    for (let i = 0; i < 6000; i++) {
      many.push(
        msg(`m${i}`, {
          accountId: `acc${i % 3}`,
          uid: 6000 - i,
          subject: i % 4 === 0 ? `Re: Topic ${i % 500}` : `Topic ${i % 500}`,
          messageId: `<id${i}@x>`,
          inReplyTo: i > 10 ? `<id${i - 7}@x>` : undefined,
          references: i > 20 ? [`id${i - 20}@x`, `id${i - 13}@x`] : [],
          date: new Date(Date.UTC(2025, 0, 1) + (6000 - i) * 60000).toISOString(),
        }),
      );
    }
    const start = performance.now();
    const threads = buildConversations(many);
    const elapsed = performance.now() - start;
    expect(threads.reduce((sum, t) => sum + t.messages.length, 0)).toBe(6000);
    expect(elapsed).toBeLessThan(1000);
  });
});

describe("threadPerMessage", () => {
  it("makes one thread per message, newest first, equal dates in input order", () => {
    const ms = [
      msg("old", { date: d(1), seen: false }),
      msg("tieA", { uid: 1, date: d(3) }),
      msg("new", { date: d(5), flagged: true, hasAttachments: true }),
      msg("tieB", { uid: 2, date: d(3), seen: false }),
      msg("Re: old", { date: d(2) }),
    ];
    const threads = threadPerMessage(ms);
    expect(labels(threads)).toEqual([["new"], ["tieA"], ["tieB"], ["Re: old"], ["old"]]);
    expect(threads.map((t) => t.unread)).toEqual([0, 0, 1, 0, 1]);
    expect(threads[0]).toMatchObject({ flagged: true, hasAttachments: true, id: messageKey(ms[2]) });
    expect(labels(threadPerMessage([]))).toEqual([]);
  });
});
