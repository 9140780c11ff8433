import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Account, Address, MessageSummary } from "../../api";
import { buildConversations, threadPerMessage, type Thread } from "../../lib";
import { TextsContext, uiTexts } from "../../texts";
import { MessageList, type MessageListProps } from "./MessageList";
import { namesLine } from "./namesLine";
import { pressRow } from "./selection";
import { OVERSCAN, ROW_HEIGHT, UNMEASURED_HEIGHT } from "./window";

const t = uiTexts.en;

afterEach(cleanup);

let uid = 0;
function msg(from: Address | undefined, to: Address[] = [], over: Partial<MessageSummary> = {}): MessageSummary {
  uid++;
  return {
    accountId: "a",
    folder: "INBOX",
    uid,
    messageId: `<m${uid}@x>`,
    references: [],
    subject: "Topic",
    from,
    to,
    cc: [],
    date: new Date(Date.UTC(2026, 0, 1, 0, uid)).toISOString(),
    seen: true,
    flagged: false,
    answered: false,
    draft: false,
    hasAttachments: false,
    size: 1,
    ...over,
  };
}

/** One conversation whose messages reply to each other in the given order. */
function thread(messages: MessageSummary[]): Thread {
  const chained = messages.map((m, i) => (i === 0 ? m : { ...m, inReplyTo: messages[i - 1].messageId, subject: "Re: Topic" }));
  const threads = buildConversations(chained);
  expect(threads).toHaveLength(1);
  return threads[0];
}

const A = { name: "Anna Maria Berg", address: "anna@x.org" };
const B = { name: "", address: "bob@y.org" };
const C = { name: "Carl", address: "carl@z.org" };
const D = { name: "Dora", address: "dora@z.org" };
const ME = { name: "Me Myself", address: "Me@Tarnwick.de" };
const own = new Set(["me@tarnwick.de", "alias@tarnwick.de"]);

describe("names line", () => {
  it.each<[string, () => Thread, boolean, string]>([
    ["one message shows the full name", () => thread([msg(A)]), false, "Anna Maria Berg"],
    ["one message without name shows the address", () => thread([msg(B)]), false, "bob@y.org"],
    ["one message from me shows my full name", () => thread([msg(ME)]), false, "Me Myself"],
    ["several show first words and address parts", () => thread([msg(A), msg(B)]), false, "Anna, bob"],
    ["own address in any case is me", () => thread([msg(A), msg(ME)]), false, "Anna, me"],
    ["an alias is me as well", () => thread([msg({ address: "ALIAS@tarnwick.de" }), msg(A)]), false, "me, Anna"],
    ["four people keep the last three", () => thread([msg(A), msg(B), msg(C), msg(D)]), false, "bob, Carl, Dora"],
    ["a returning writer keeps its first place", () => thread([msg(A), msg(B), msg(A)]), false, "Anna, bob"],
    ["recipients in sent mail, in full for one message", () => thread([msg(ME, [A, B, C])]), true, "Anna Maria Berg, bob@y.org, Carl"],
    ["no recipients", () => thread([msg(ME, [])]), true, "\u2014"],
    ["no sender", () => thread([msg(undefined)]), false, "\u2014"],
  ])("%s", (_, make, recipientMode, expected) => {
    expect(namesLine(make(), recipientMode, own, "me").join(", ")).toBe(expected);
  });
});

describe("row presses", () => {
  const threads = threadPerMessage([msg(A), msg(B), msg(C), msg(D)]);
  const [t0, t1, t2, t3] = threads.map((th) => th.id);
  const none = { shift: false, toggle: false };
  const ctrl = { shift: false, toggle: true };
  const shift = { shift: true, toggle: false };

  it.each<[string, string, typeof none, string[], string | null, string | null, string, string[] | null]>([
    ["plain press with nothing selected opens", t1, none, [], null, null, "open", null],
    ["plain press while something is selected toggles", t1, none, [t0], null, null, "select", [t0, t1]],
    ["plain press on a selected row unselects it", t0, none, [t0, t1], null, null, "select", [t1]],
    ["ctrl with an open thread selects both", t2, ctrl, [], null, t0, "select", [t2, t0]],
    ["ctrl on the open thread selects it alone", t0, ctrl, [], null, t0, "select", [t0]],
    ["shift from the anchor down", t3, shift, [], t0, null, "select", [t0, t1, t2, t3]],
    ["shift from the anchor up adds to the selection", t0, shift, [t3], t2, null, "select", [t3, t2, t1, t0]],
    ["shift without an anchor opens", t2, shift, [], null, null, "open", null],
    ["shift with an anchor that left the list adds the pressed row", t2, shift, [], "gone", null, "select", [t2]],
  ])("%s", (_, pressed, press, selection, anchor, focused, kind, expected) => {
    const outcome = pressRow(threads, pressed, press, new Set(selection), anchor, focused);
    expect(outcome.kind).toBe(kind);
    if (outcome.kind === "select") {
      expect([...outcome.selection].sort()).toEqual([...expected!].sort());
      expect(outcome.anchor).toBe(press.shift ? anchor : pressed);
    } else {
      expect(outcome.anchor).toBe(pressed);
    }
  });
});

function showList(over: Partial<MessageListProps> = {}) {
  const props: MessageListProps = {
    width: 400,
    title: "Inbox",
    threads: threadPerMessage([msg(A), msg(B, [], { seen: false }), msg(C, [], { flagged: true })]),
    total: 1234,
    loading: false,
    offline: false,
    error: null,
    hasMore: false,
    focused: null,
    selection: new Set(),
    folderKind: "inbox",
    ownAddresses: [],
    accounts: undefined,
    folders: [],
    hasArchive: true,
    searching: false,
    onOpen: vi.fn(),
    onSelection: vi.fn(),
    onBulk: vi.fn(),
    onLoadMore: vi.fn(),
    onRefresh: vi.fn(),
    onSearch: vi.fn(),
    ...over,
  };
  const view = render(
    <TextsContext.Provider value={{ t, locale: "en-GB" }}>
      <MessageList {...props} />
    </TextsContext.Provider>,
  );
  return { props, view };
}

const buttonNames = () =>
  within(screen.getByRole("toolbar"))
    .getAllByRole("button")
    .map((b) => b.getAttribute("aria-label"));

describe("message list", () => {
  it("heads with the title and the back end's total", () => {
    showList();
    expect(screen.getByRole("heading").textContent).toBe("Inbox");
    expect(screen.getByText("1,234 messages")).toBeTruthy();
  });

  it.each<[string, Partial<MessageListProps>, string[], boolean]>([
    ["inbox", {}, [t.clearSelection, t.archive, t.delete, t.spam, t.markRead, t.flag], true],
    ["junk", { folderKind: "junk" }, [t.clearSelection, t.archive, t.delete, t.notSpam, t.markRead, t.flag], true],
    ["archive", { folderKind: "archive" }, [t.clearSelection, t.delete, t.spam, t.markRead, t.flag], true],
    ["no archive folder", { hasArchive: false }, [t.clearSelection, t.delete, t.spam, t.markRead, t.flag], true],
    ["All inboxes", { accounts: [] as Account[] }, [t.clearSelection, t.archive, t.delete, t.spam, t.markRead, t.flag], false],
  ])("toolbar in %s", (_, over, buttons, moveMenu) => {
    const { props } = showList(over);
    showList({ ...over, selection: new Set([props.threads[1].id]) });
    cleanup();
    const threads = props.threads;
    showList({ ...over, threads, selection: new Set([threads[1].id, "gone"]) });
    expect(screen.getByRole("toolbar", { name: "2 selected" })).toBeTruthy();
    expect(buttonNames()).toEqual(buttons);
    expect(screen.queryByRole("combobox", { name: t.moveTo }) !== null).toBe(moveMenu);
  });

  it.each<[string, number[], string, string]>([
    ["all read", [2], t.markUnread, t.flag],
    ["one unread", [1, 2], t.markRead, t.flag],
    ["all flagged", [0], t.markUnread, t.unflag],
  ])("read and flag buttons with %s", (_, picked, read, flag) => {
    const { props } = showList();
    cleanup();
    showList({ threads: props.threads, selection: new Set(picked.map((i) => props.threads[i].id)) });
    expect(buttonNames().slice(-2)).toEqual([read, flag]);
  });

  it("a row's flag button flags that thread alone; the avatar selects without opening", () => {
    const { props } = showList();
    const row = screen.getAllByRole("option")[2];
    fireEvent.click(within(row).getByRole("button", { name: t.flag }));
    expect(props.onBulk).toHaveBeenCalledWith({ kind: "flagged", value: true }, [props.threads[2]]);
    fireEvent.click(within(row).getByRole("button", { name: t.selectAll }));
    expect(props.onSelection).toHaveBeenCalledWith(new Set([props.threads[2].id]));
    expect(props.onOpen).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getAllByRole("option")[0], { key: "Enter" });
    expect(props.onOpen).toHaveBeenCalledWith(props.threads[0]);
  });

  it("searches on Enter as typed, clears on Escape and with the clear button", () => {
    const { props } = showList({ searching: true });
    const field = screen.getByRole("textbox", { name: t.search }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: " anna " } });
    fireEvent.submit(field.closest("form")!);
    expect(props.onSearch).toHaveBeenLastCalledWith(" anna ");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(props.onSearch).toHaveBeenLastCalledWith("");
    expect(field.value).toBe("");
    fireEvent.change(field, { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: t.cancel }));
    expect(field.value).toBe("");
    expect(props.onSearch).toHaveBeenCalledTimes(3);
  });

  it.each<[string, Partial<MessageListProps>, string | null, boolean]>([
    ["empty folder", { threads: [] }, t.empty, false],
    ["empty search", { threads: [], searching: true }, t.emptySearch, false],
    ["loading with rows", { loading: true, hasMore: true }, null, false],
    ["more to load", { hasMore: true }, null, true],
    ["an error", { threads: [], error: "Boom" }, "Boom", false],
  ])("body for %s", (_, over, text, loadMore) => {
    showList(over);
    if (text) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText(t.empty)).toBe(text === t.empty ? screen.getByText(t.empty) : null);
    expect(screen.queryByRole("button", { name: t.loadMore }) !== null).toBe(loadMore);
  });

  it("draws the rows in view first and the rows around them once that frame is painted", async () => {
    const many = threadPerMessage(Array.from({ length: 100 }, () => msg(A)));
    showList({ threads: many });
    // the test DOM lays nothing out, so the view counts as unmeasured
    const inView = Math.ceil(UNMEASURED_HEIGHT / ROW_HEIGHT) + 1;
    expect(screen.getAllByRole("option")).toHaveLength(inView);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(inView + OVERSCAN));
  });

  it("draws the rows of a new scroll offset within the scroll event, and leaves them for a scroll within a row", async () => {
    const many = threadPerMessage(Array.from({ length: 200 }, () => msg(A)));
    showList({ threads: many });
    const inView = Math.ceil(UNMEASURED_HEIGHT / ROW_HEIGHT) + 1;
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(inView + OVERSCAN));
    const pane = screen.getByRole("listbox").parentElement!;
    const drawn = () => screen.getAllByRole("option").map((row) => Number(row.getAttribute("aria-posinset")));
    pane.scrollTop = 100 * ROW_HEIGHT;
    fireEvent.scroll(pane);
    expect(drawn()[0]).toBe(101 - OVERSCAN);
    expect(drawn()).toHaveLength(inView + 2 * OVERSCAN);
    const rows = screen.getAllByRole("option");
    pane.scrollTop = 100 * ROW_HEIGHT + ROW_HEIGHT / 2;
    fireEvent.scroll(pane);
    expect(screen.getAllByRole("option")).toEqual(rows);
  });

  it("shows each row's account colour bar and domain in All inboxes", () => {
    const account: Account = { id: "a", name: "A", email: "me@tarnwick.de", color: "#2563eb" } as Account;
    showList({ accounts: [account] });
    const row = screen.getAllByRole("option")[0];
    expect(within(row).getByTitle("me@tarnwick.de")).toBeTruthy();
    expect(row.textContent).toContain("tarnwick.de");
  });
});
