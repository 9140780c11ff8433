import type { BulkAction, MessageDetail } from "../../api";
import type { Thread } from "../../lib";

/** What the window's key handler reads of the main view at the moment of the key press, and what it can do. */
export interface KeyContext {
  /** The composer, the settings dialog or the shortcut overlay is open. */
  dialogOpen: boolean;
  threads: Thread[];
  openThread: Thread | undefined;
  /** The detail of the open conversation's latest message, once it has arrived. */
  loadedDetail: MessageDetail | undefined;
  /** The current account has an archive folder and it is not the folder shown. */
  canArchive: boolean;
  targets: () => Thread[];
  openSettings: () => void;
  composeNew: () => void;
  reply: (detail: MessageDetail, all: boolean) => void;
  forward: (detail: MessageDetail) => void;
  runAction: (action: BulkAction) => void;
  openThreadAt: (thread: Thread) => void;
  focusSearch: () => void;
  openShortcuts: () => void;
  clearSelection: () => void;
}

/** The key event fields the handler reads; a DOM KeyboardEvent has them all. */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
  preventDefault: () => void;
}

function step(ctx: KeyContext, by: 1 | -1) {
  const { threads, openThread } = ctx;
  if (threads.length === 0) return;
  const at = openThread ? threads.findIndex((th) => th.id === openThread.id) : -1;
  const next = Math.min(threads.length - 1, Math.max(0, at + by));
  ctx.openThreadAt(threads[next]);
}

function withTargets(ctx: KeyContext, run: (targets: Thread[]) => void) {
  const targets = ctx.targets();
  if (targets.length > 0) run(targets);
}

const ENTRIES = new Map<string, (ctx: KeyContext) => void>(Object.entries({
  c: (ctx) => ctx.composeNew(),
  r: (ctx) => ctx.loadedDetail && ctx.reply(ctx.loadedDetail, false),
  a: (ctx) => ctx.loadedDetail && ctx.reply(ctx.loadedDetail, true),
  f: (ctx) => ctx.loadedDetail && ctx.forward(ctx.loadedDetail),
  e: (ctx) => ctx.canArchive && withTargets(ctx, () => ctx.runAction({ kind: "archive" })),
  Delete: (ctx) => withTargets(ctx, () => ctx.runAction({ kind: "delete" })),
  "#": (ctx) => withTargets(ctx, () => ctx.runAction({ kind: "delete" })),
  j: (ctx) => step(ctx, 1),
  k: (ctx) => step(ctx, -1),
  "/": (ctx) => ctx.focusSearch(),
  u: (ctx) =>
    withTargets(ctx, (targets) => ctx.runAction({ kind: "seen", value: targets.some((th) => th.unread > 0) })),
  s: (ctx) =>
    withTargets(ctx, (targets) => ctx.runAction({ kind: "flagged", value: !targets.every((th) => th.flagged) })),
  "?": (ctx) => ctx.openShortcuts(),
  Escape: (ctx) => ctx.clearSelection(),
}));

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.matches("input, textarea, select")) return true;
  if ((target as HTMLElement).isContentEditable) return true;
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** The main view's handler for a key press anywhere in the window. */
export function handleKey(e: KeyPress, ctx: KeyContext): void {
  if (ctx.dialogOpen) return;
  const command = e.ctrlKey || e.metaKey;
  if (command && e.key === ",") {
    e.preventDefault();
    ctx.openSettings();
    return;
  }
  if (command || e.altKey || editable(e.target)) return;
  const entry = ENTRIES.get(e.key) ?? ENTRIES.get(e.key.toLowerCase());
  if (!entry) return;
  // Letters run only as typed without Shift or Caps Lock; "?" and "#" need Shift on most layouts.
  const runs = e.key.length > 1 || e.key === e.key.toLowerCase() || e.key === "?" || e.key === "#";
  if (!runs) return;
  e.preventDefault();
  entry(ctx);
}
