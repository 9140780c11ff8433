import type { Thread } from "../../lib";

export interface RowPress {
  shift: boolean;
  /** Ctrl, or Cmd on a Mac keyboard. */
  toggle: boolean;
}

export type PressOutcome =
  | { kind: "select"; selection: Set<string>; anchor: string | null }
  | { kind: "open"; anchor: string };

/** What a press on a row does to the selection, or whether it opens the thread. */
export function pressRow(
  threads: readonly Thread[],
  pressed: string,
  press: RowPress,
  selection: ReadonlySet<string>,
  anchor: string | null,
  focused: string | null,
): PressOutcome {
  if (press.shift && anchor !== null) {
    const ids = threads.map((t) => t.id);
    const from = ids.indexOf(anchor);
    const to = ids.indexOf(pressed);
    const next = new Set(selection);
    // An anchor that left the list starts the range at the pressed row.
    const start = from === -1 ? to : Math.min(from, to);
    const end = from === -1 ? to : Math.max(from, to);
    for (let i = start; i <= end; i++) next.add(ids[i]);
    return { kind: "select", selection: next, anchor };
  }
  if (press.toggle || selection.size > 0) {
    const next = new Set(selection);
    if (next.has(pressed)) next.delete(pressed);
    else next.add(pressed);
    if (selection.size === 0 && focused !== null && focused !== pressed) next.add(focused);
    return { kind: "select", selection: next, anchor: pressed };
  }
  return { kind: "open", anchor: pressed };
}
