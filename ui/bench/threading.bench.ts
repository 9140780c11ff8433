// Grouping a start-up list into conversations: 2,000 messages shaped like the
// testbed's INBOX (a quarter replies to a recent message, with In-Reply-To,
// References and a "Re: " subject). Not a test: `npx vitest bench --run bench/`.
import { bench, describe } from "vitest";
import type { MessageSummary } from "../src/api/types";
import { buildConversations } from "../src/lib/threading";

const TOPICS = [
  "Quarterly report", "Meeting notes", "Invoice 2024-{n}", "Travel plans", "Re: budget", "Release {n}.{m}",
  "Lunch on Friday?", "Übersicht der Änderungen", "Server maintenance", "Your order #{n}", "Draft contract",
  "Photos from the weekend", "Kündigung Vertrag {n}", "Question about the API", "Newsletter – week {m}",
  "Agenda für Montag", "Build failed",
];

// A small seeded generator, so every run groups the same list.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function inbox(count: number, accountId: string, seed: number): MessageSummary[] {
  const rand = random(seed);
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)];
  const made: MessageSummary[] = [];
  for (let i = 0; i < count; i++) {
    let subject = pick(TOPICS)
      .replace("{n}", String(100 + Math.floor(rand() * 9900)))
      .replace("{m}", String(1 + Math.floor(rand() * 52)));
    const messageId = `<gen.${i}.${Math.floor(rand() * 2 ** 48).toString(16)}@tarnwick.test>`;
    let inReplyTo: string | undefined;
    let references: string[] = [];
    if (i > 0 && rand() < 0.25) {
      const parent = made[Math.max(0, i - 1 - Math.floor(rand() * 20))];
      subject = parent.subject.startsWith("Re: ") ? parent.subject : `Re: ${parent.subject}`;
      inReplyTo = parent.messageId;
      references = [parent.messageId!];
    }
    made.push({
      accountId, folder: "INBOX", uid: i + 1, messageId, inReplyTo, references, subject,
      from: { name: "Anna Müller", address: "anna.muller@example.org" }, to: [{ address: "bench@tarnwick.test" }], cc: [],
      date: new Date(Date.UTC(2025, 0, 1) + i * 3_600_000).toISOString(),
      seen: rand() < 0.7, flagged: rand() < 0.1, answered: false, draft: false, hasAttachments: rand() < 0.15, size: 4096,
    });
  }
  // The back end lists a folder highest UID first.
  return made.reverse();
}

const one = inbox(2000, "bench0", 40);
const three = [...inbox(2000, "bench0", 40), ...inbox(2000, "bench1", 41), ...inbox(2000, "bench2", 42)];

describe("buildConversations", () => {
  bench("2,000 messages, one account", () => {
    buildConversations(one);
  });
  bench("6,000 messages, three accounts", () => {
    buildConversations(three);
  });
});
