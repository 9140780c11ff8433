import { describe, expect, it, vi } from "vitest";
import type { MessageDetail, MessageSummary } from "../../api";
import { threadPerMessage, type Thread } from "../../lib";
import { handleKey, type KeyContext, type KeyPress } from "./keys";
import { summary } from "../../test/messages";

const msg = summary;

const THREADS = threadPerMessage([msg(1), msg(2), msg(3)]);
const DETAIL = { uid: 3 } as MessageDetail;

function context(over: Partial<KeyContext> = {}): KeyContext {
  return {
    dialogOpen: false,
    threads: THREADS,
    openThread: undefined,
    loadedDetail: undefined,
    canArchive: true,
    targets: () => [],
    openSettings: vi.fn(),
    composeNew: vi.fn(),
    reply: vi.fn(),
    forward: vi.fn(),
    runAction: vi.fn(),
    openThreadAt: vi.fn(),
    focusSearch: vi.fn(),
    openShortcuts: vi.fn(),
    clearSelection: vi.fn(),
    ...over,
  };
}

function press(key: string, over: Partial<KeyPress> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, altKey: false, target: document.body, preventDefault: vi.fn(), ...over };
}

/** Every call the handler made on the context, by member name. */
function calls(ctx: KeyContext): Record<string, unknown[][]> {
  const out: Record<string, unknown[][]> = {};
  for (const [name, value] of Object.entries(ctx)) {
    if (vi.isMockFunction(value) && value.mock.calls.length > 0) out[name] = value.mock.calls;
  }
  return out;
}

const element = (html: string) => {
  const host = document.createElement("div");
  host.innerHTML = html;
  return host.firstElementChild!.querySelector("[data-t]") ?? host.firstElementChild!;
};

describe("window key handler", () => {
  const open = THREADS[1];
  const loaded = { openThread: open, loadedDetail: DETAIL, targets: () => [open] };

  it.each<[string, KeyPress, Partial<KeyContext>, Record<string, unknown[][]>, boolean]>([
    ["c composes", press("c"), {}, { composeNew: [[]] }, true],
    ["r replies to the sender", press("r"), loaded, { reply: [[DETAIL, false]] }, true],
    ["a replies to all", press("a"), loaded, { reply: [[DETAIL, true]] }, true],
    ["f forwards", press("f"), loaded, { forward: [[DETAIL]] }, true],
    ["r before the detail arrived", press("r"), { openThread: open }, {}, true],
    ["e archives", press("e"), loaded, { runAction: [[{ kind: "archive" }]] }, true],
    ["e without an archive folder or in it", press("e"), { ...loaded, canArchive: false }, {}, true],
    ["Delete deletes", press("Delete"), loaded, { runAction: [[{ kind: "delete" }]] }, true],
    ["Shift+# deletes", press("#"), loaded, { runAction: [[{ kind: "delete" }]] }, true],
    ["# without targets", press("#"), {}, {}, true],
    ["/ focuses the search", press("/"), {}, { focusSearch: [[]] }, true],
    ["Shift+? opens the overview", press("?"), {}, { openShortcuts: [[]] }, true],
    ["Escape clears the selection", press("Escape"), {}, { clearSelection: [[]] }, true],
    ["Shift+C or Caps Lock", press("C"), {}, {}, false],
    ["J with Shift", press("J"), {}, {}, false],
    ["a key not in the table", press("x"), {}, {}, false],
    ["Ctrl+c", press("c", { ctrlKey: true }), {}, {}, false],
    ["Alt+c", press("c", { altKey: true }), {}, {}, false],
    ["Cmd+j", press("j", { metaKey: true }), {}, {}, false],
    ["Ctrl+, opens the settings", press(",", { ctrlKey: true }), {}, { openSettings: [[]] }, true],
    ["Cmd+, from the search field", press(",", { metaKey: true, target: element("<input>") }), {}, { openSettings: [[]] }, true],
    ["c in an input", press("c", { target: element("<input>") }), {}, {}, false],
    ["c in a text area", press("c", { target: element("<textarea></textarea>") }), {}, {}, false],
    ["c in a selection box", press("c", { target: element("<select></select>") }), {}, {}, false],
    ["c inside an editable element", press("c", { target: element('<div contenteditable="true"><p data-t></p></div>') }), {}, {}, false],
    ["c in a non-editable part of the page", press("c", { target: element('<div contenteditable="false"><p data-t></p></div>') }), {}, { composeNew: [[]] }, true],
    ["c with a dialog open", press("c"), { dialogOpen: true }, {}, false],
    ["Ctrl+, with a dialog open", press(",", { ctrlKey: true }), { dialogOpen: true }, {}, false],
  ])("%s", (_, e, over, expected, prevented) => {
    const ctx = context(over);
    handleKey(e, ctx);
    expect(calls(ctx)).toEqual(expected);
    expect(vi.mocked(e.preventDefault).mock.calls.length > 0).toBe(prevented);
  });

  it.each<[string, "j" | "k", Thread | undefined, Thread[], Thread | undefined]>([
    ["j with nothing open opens the first", "j", undefined, THREADS, THREADS[0]],
    ["k with nothing open opens the first", "k", undefined, THREADS, THREADS[0]],
    ["j opens the next", "j", THREADS[0], THREADS, THREADS[1]],
    ["k opens the previous", "k", THREADS[2], THREADS, THREADS[1]],
    ["j at the end opens the last again", "j", THREADS[2], THREADS, THREADS[2]],
    ["k at the top opens the first again", "k", THREADS[0], THREADS, THREADS[0]],
    ["j on an empty list", "j", undefined, [], undefined],
  ])("%s", (_, key, openThread, threads, expected) => {
    const ctx = context({ openThread, threads });
    const e = press(key);
    handleKey(e, ctx);
    expect(vi.mocked(ctx.openThreadAt).mock.calls).toEqual(expected ? [[expected]] : []);
    expect(e.preventDefault).toHaveBeenCalled();
  });

  const conversation = (id: string, unread: number, flagged: boolean): Thread => ({
    ...THREADS[0],
    id,
    unread,
    flagged,
  });

  it.each<[string, "u" | "s", Thread[], { kind: string; value: boolean } | undefined]>([
    ["u on a mixed selection marks read", "u", [conversation("1", 0, false), conversation("2", 2, false)], { kind: "seen", value: true }],
    ["u on an all-read selection marks unread", "u", [conversation("1", 0, false), conversation("2", 0, false)], { kind: "seen", value: false }],
    ["s with one unflagged flags", "s", [conversation("1", 0, true), conversation("2", 0, false)], { kind: "flagged", value: true }],
    ["s with all flagged unflags", "s", [conversation("1", 0, true), conversation("2", 0, true)], { kind: "flagged", value: false }],
    ["u without targets", "u", [], undefined],
    ["s without targets", "s", [], undefined],
  ])("%s", (_, key, targets, action) => {
    const ctx = context({ targets: () => targets });
    handleKey(press(key), ctx);
    expect(vi.mocked(ctx.runAction).mock.calls).toEqual(action ? [[action]] : []);
  });
});
