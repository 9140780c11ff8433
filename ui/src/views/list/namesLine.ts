import type { Address } from "../../api";
import type { Thread } from "../../lib";

const SHORT_END = /[\s@]/;

/**
 * Who a conversation is with: senders (or, in recipient mode, recipients) in order of first
 * appearance, the last three of them; one-message threads name the person in full. Each name is
 * drawn apart from the others, so it is given as one entry of its own.
 */
export function namesLine(thread: Thread, recipientMode: boolean, own: ReadonlySet<string>, me: string): string[] {
  const single = thread.messages.length === 1;
  const labels: string[] = [];
  for (const message of thread.messages) {
    const persons: Address[] = recipientMode ? message.to : message.from ? [message.from] : [];
    for (const person of persons) {
      const full = person.name || person.address;
      const label = single ? full : own.has(person.address.toLowerCase()) ? me : full.split(SHORT_END)[0];
      if (!labels.includes(label)) labels.push(label);
    }
  }
  return labels.length === 0 ? ["\u2014"] : labels.slice(-3);
}
