import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { api, type Folder, type MessageDetail, type MessageSummary } from "../../api";
import { frameDocument } from "../../html";
import { buildConversations, messageKey, type Thread } from "../../lib";
import { TextsContext, uiTexts } from "../../texts";
import type { DetailEntry } from "./folding";
import { Reader, type ReaderProps } from "./Reader";
import { HtmlBody, TextBody } from "./Bodies";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function summary(i: number, fields: Partial<MessageSummary> = {}): MessageSummary {
  return {
    accountId: "a",
    folder: "INBOX",
    uid: i,
    messageId: `<m${i}@x>`,
    inReplyTo: i > 1 ? `<m${i - 1}@x>` : undefined,
    references: [],
    subject: "Plan",
    from: { name: `Sender ${i}`, address: `s${i}@x.de` },
    to: [{ name: "Me", address: "me@x.de" }, { address: "b@x.de" }],
    cc: [],
    date: `2026-01-0${i}T09:00:00.000Z`,
    seen: true,
    flagged: false,
    answered: false,
    draft: false,
    hasAttachments: false,
    size: 1,
    ...fields,
  };
}

/** A line whose text, names drawn apart included, is `text`. */
const wholeLine = (text: string) => (_: string, element: Element | null) => element?.tagName === "P" && element.textContent === text;

function thread(...messages: MessageSummary[]): Thread {
  return buildConversations(messages)[0];
}

function detailOf(m: MessageSummary, fields: Partial<MessageDetail> = {}): MessageDetail {
  return {
    accountId: m.accountId,
    folder: m.folder,
    uid: m.uid,
    subject: m.subject,
    from: m.from,
    to: m.to,
    cc: [],
    bcc: [],
    replyTo: [],
    date: m.date,
    references: [],
    text: `body ${m.uid}`,
    hasRemoteContent: false,
    attachments: [],
    flagged: false,
    draft: false,
    ...fields,
  };
}

const folders: Folder[] = [
  { path: "INBOX", name: "INBOX", delimiter: "/", specialUse: "inbox", unseen: 0, selectable: true },
  { path: "Archive", name: "Archive", delimiter: "/", specialUse: "archive", unseen: 0, selectable: true },
  { path: "Projects/Q1", name: "Q1", delimiter: "/", unseen: 0, selectable: true },
];

function props(over: Partial<ReaderProps> = {}): ReaderProps {
  return {
    thread: undefined,
    selectedCount: 0,
    details: {},
    folders,
    folderKind: "inbox",
    hasArchive: true,
    onLoad: vi.fn(),
    onReply: vi.fn(),
    onForward: vi.fn(),
    onBulk: vi.fn(),
    onPrint: vi.fn(),
    onAttachment: vi.fn(),
    ...over,
  };
}

function inLanguage(lang: "de" | "en", node: ReactNode) {
  return (
    <TextsContext.Provider value={{ t: uiTexts[lang], locale: lang === "de" ? "de-DE" : "en-GB" }}>
      {node}
    </TextsContext.Provider>
  );
}

function show(p: ReaderProps, lang: "de" | "en" = "en") {
  const view = render(inLanguage(lang, <Reader {...p} />));
  return { ...view, update: (next: ReaderProps) => view.rerender(inLanguage(lang, <Reader {...next} />)) };
}

const ready = (d: MessageDetail): DetailEntry => ({ state: "ready", detail: d });

describe("Reader", () => {
  it("shows the empty pane with the selection count", () => {
    const { update } = show(props());
    expect(screen.getByText("Select a message")).toBeTruthy();
    update(props({ selectedCount: 3 }));
    expect(screen.getByText("3 selected")).toBeTruthy();
  });

  it("folds a conversation of four, asks for the expanded details and unfolds on click", async () => {
    const user = userEvent.setup();
    const msgs = [1, 2, 3, 4].map((i) => summary(i, { seen: i !== 4 }));
    const p = props({ thread: thread(...msgs) });
    show(p, "de");
    expect(p.onLoad).toHaveBeenCalledTimes(1);
    expect(p.onLoad).toHaveBeenCalledWith(msgs[3]);
    expect(screen.getByRole("heading", { name: "Plan" })).toBeTruthy();
    expect(screen.getByText("4 Nachrichten in dieser Unterhaltung")).toBeTruthy();
    expect(screen.getAllByRole("article")).toHaveLength(3);
    await user.click(screen.getByRole("button", { name: "1 ältere Nachricht" }));
    expect(screen.getAllByRole("article")).toHaveLength(4);
    expect(screen.queryByText(/ältere Nachricht/)).toBeNull();
  });

  it("keeps the expansion while the id stays and resets it for a new id", async () => {
    const user = userEvent.setup();
    const msgs = [1, 2].map((i) => summary(i));
    const p = props({ thread: thread(...msgs) });
    const { update } = show(p);
    const headers = () => screen.getAllByRole("button", { expanded: true });
    expect(headers()).toHaveLength(1);
    // opening the first card asks for its detail
    await user.click(screen.getAllByRole("button", { expanded: false })[0]);
    expect(p.onLoad).toHaveBeenLastCalledWith(msgs[0]);
    expect(headers()).toHaveLength(2);
    // a flag change keeps the same id: nothing is recomputed or fetched
    const flagged = thread(msgs[0], { ...msgs[1], flagged: true });
    update({ ...p, thread: flagged });
    expect(headers()).toHaveLength(2);
    expect(p.onLoad).toHaveBeenCalledTimes(2);
    // a newer message joins: the new latest is expanded and fetched, the rest starts over
    const newer = summary(3);
    update({ ...p, thread: thread(...msgs, newer) });
    expect(headers()).toHaveLength(1);
    expect(p.onLoad).toHaveBeenLastCalledWith(newer);
    // emptied by a selection and shown again: starts over as well
    await user.click(screen.getAllByRole("button", { expanded: false })[0]);
    update({ ...p, thread: undefined, selectedCount: 2 });
    update({ ...p, thread: thread(...msgs, newer) });
    expect(headers()).toHaveLength(1);
  });

  it("collapsing a card and opening it again asks for a failed detail again", async () => {
    const user = userEvent.setup();
    const msgs = [summary(1), summary(2)];
    const p = props({ thread: thread(...msgs), details: { [messageKey(msgs[1])]: { state: "error", error: "Timed out" } } });
    show(p);
    expect(screen.getByText("Timed out")).toBeTruthy();
    const header = screen.getByRole("button", { expanded: true });
    await user.click(header);
    expect(screen.queryByText("Timed out")).toBeNull();
    header.focus();
    await user.keyboard("{Enter}");
    expect(p.onLoad).toHaveBeenCalledTimes(2);
  });

  it("draws a single message without toggle or own reply buttons; the toolbar replies once loaded", async () => {
    const user = userEvent.setup();
    const m = summary(1, { cc: [] });
    const p = props({ thread: thread(m) });
    const { update } = show(p);
    expect(screen.queryByRole("button", { expanded: false })).toBeNull();
    expect(screen.queryByRole("button", { expanded: true })).toBeNull();
    expect(screen.queryByText("1 messages in this conversation")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Reply" }));
    expect(p.onReply).not.toHaveBeenCalled();
    const d = detailOf(m, { cc: [{ name: "Kim", address: "k@x.de" }] });
    update({ ...p, details: { [messageKey(m)]: ready(d) } });
    expect(screen.getAllByRole("button", { name: "Reply" })).toHaveLength(1);
    expect(screen.getByText(wholeLine("To: Me <me@x.de>, b@x.de"))).toBeTruthy();
    expect(screen.getByText(wholeLine("Cc: Kim <k@x.de>"))).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Reply all" }));
    expect(p.onReply).toHaveBeenCalledWith(d, true);
    await user.click(screen.getByRole("button", { name: "Forward" }));
    expect(p.onForward).toHaveBeenCalledWith(d);
  });

  it("shows closed recipients from the summary and loaded ones from the detail", () => {
    const msgs = [summary(1), summary(2, { to: [] })];
    show(props({ thread: thread(...msgs), details: { [messageKey(msgs[1])]: ready(detailOf(msgs[1])) } }));
    expect(screen.getByText(wholeLine("To: Me, b@x.de"))).toBeTruthy();
    expect(screen.getByText(wholeLine("To: —"))).toBeTruthy();
  });

  it.each([
    ["inbox", true, ["Archive (E)", "Mark as spam"], ["Not spam"]],
    ["junk", true, ["Archive (E)", "Not spam"], ["Mark as spam"]],
    ["archive", true, ["Mark as spam"], ["Archive (E)"]],
    ["inbox", false, [], ["Archive (E)"]],
  ] as const)("toolbar in %s (archive folder: %s)", (folderKind, hasArchive, present, absent) => {
    show(props({ thread: thread(summary(1)), folderKind, hasArchive }));
    for (const title of present) expect(screen.getByTitle(title)).toBeTruthy();
    for (const title of absent) expect(screen.queryByTitle(title)).toBeNull();
    expect(screen.getByTitle("Delete (Entf)")).toBeTruthy();
  });

  it("runs the toolbar's actions on the conversation", async () => {
    const user = userEvent.setup();
    const msgs = [summary(1, { seen: false }), summary(2, { folder: "Archive", flagged: true })];
    const p = props({ thread: thread(...msgs) });
    show(p);
    await user.click(screen.getByTitle("Mark as read (U)"));
    expect(p.onBulk).toHaveBeenLastCalledWith({ kind: "seen", value: true });
    const flag = screen.getByTitle("Remove flag (S)");
    expect(flag.getAttribute("aria-pressed")).toBe("true");
    await user.click(flag);
    expect(p.onBulk).toHaveBeenLastCalledWith({ kind: "flagged", value: false });
    const move = screen.getByRole("combobox", { name: "Move to …" });
    expect(within(move).getAllByRole("option").map((o) => o.textContent)).toEqual(["Move to …", "Inbox", "Q1"]);
    await user.selectOptions(move, "Projects/Q1");
    expect(p.onBulk).toHaveBeenLastCalledWith({ kind: "move", target: "Projects/Q1" });
    await user.click(screen.getByTitle("Print"));
    expect(p.onPrint).toHaveBeenCalledWith(msgs[1]);
  });

  it("offers mark-unread when nothing is unread", async () => {
    const user = userEvent.setup();
    const p = props({ thread: thread(summary(1)) });
    show(p);
    await user.click(screen.getByTitle("Mark as unread (U)"));
    expect(p.onBulk).toHaveBeenCalledWith({ kind: "seen", value: false });
  });

  it.each([
    ["de", [12288], "1 Anhang · 12 KB", ["12 KB"]],
    ["en", [1023, 1536], "2 attachments · 2.5 KB", ["1,023 B", "1.5 KB"]],
    ["de", [1023, 1536], "2 Anhänge · 2,5 KB", ["1.023 B", "1,5 KB"]],
  ] as const)("attachment strip in %s: %s", async (lang, sizes, caption, chipSizes) => {
    const user = userEvent.setup();
    const m = summary(1);
    const d = detailOf(m, {
      attachments: sizes.map((size, index) => ({
        index: index + 3,
        filename: `f${index}.png`,
        contentType: "image/png",
        size,
        preview: index === 0 ? "data:image/png;base64,AA==" : undefined,
      })),
    });
    const p = props({ thread: thread(m), details: { [messageKey(m)]: ready(d) } });
    show(p, lang);
    expect(screen.getByText(caption, { normalizer: (s) => s.trim() })).toBeTruthy();
    for (const s of chipSizes) expect(screen.getByText(s)).toBeTruthy();
    const open = lang === "de" ? "Öffnen" : "Open";
    const save = lang === "de" ? "Speichern" : "Save";
    await user.click(screen.getByRole("button", { name: `${save}: f0.png` }));
    expect(p.onAttachment).toHaveBeenLastCalledWith(d, 3, "save");
    await user.click(screen.getByRole("img", { name: "f0.png" }));
    expect(p.onAttachment).toHaveBeenLastCalledWith(d, 3, "open");
    expect(screen.getAllByRole("img")).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: new RegExp(`^${open}: `) })).toHaveLength(sizes.length);
  });

  it("blocks remote content until the card allows it, and forgets it when drawn anew", async () => {
    const user = userEvent.setup();
    const m = summary(1);
    const html = '<p>Hi</p><img src="https://tracker.example/p.gif">';
    const details = { [messageKey(m)]: ready(detailOf(m, { html, hasRemoteContent: true })) };
    const p = props({ thread: thread(m), details });
    const { update } = show(p);
    const frame = () => screen.getByTitle("Plan") as HTMLIFrameElement;
    expect(frame().getAttribute("srcdoc")).toBe(frameDocument(html, false));
    await user.click(screen.getByRole("button", { name: "Load remote content" }));
    expect(screen.queryByText("Remote content was blocked to protect your privacy.")).toBeNull();
    expect(frame().getAttribute("srcdoc")).toBe(frameDocument(html, true));
    update({ ...p, thread: undefined });
    update(p);
    expect(screen.getByRole("button", { name: "Load remote content" })).toBeTruthy();
  });
});

describe("message bodies", () => {
  it("frames html with the exact sandbox and grows to at least 120 px once loaded", () => {
    render(<HtmlBody html="<p>x</p>" allowRemote={false} title="T" />);
    const frame = screen.getByTitle("T") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin allow-popups");
    expect(frame.style.height).toBe("200px");
    fireEvent.load(frame);
    expect(frame.style.height).toBe("120px");
  });

  describe("focus of an html body", () => {
    const nextTask = () => new Promise((r) => setTimeout(r, 0));
    const shown = (title = "T") => {
      render(<HtmlBody html="<p>x</p>" allowRemote={false} title={title} />);
      const frame = screen.getByTitle(title) as HTMLIFrameElement;
      const doc = frame.contentDocument!;
      doc.body.innerHTML = "<p>hello world</p>";
      const range = doc.createRange();
      range.setStart(doc.body.firstChild!.firstChild!, 0);
      range.setEnd(doc.body.firstChild!.firstChild!, 5);
      frame.contentWindow!.getSelection()!.addRange(range);
      return { frame, doc, holder: frame.parentElement! };
    };
    // what the engine does when the focus goes into the frame: the page's window loses it
    const focusFrame = async (frame: HTMLIFrameElement) => {
      frame.focus();
      window.dispatchEvent(new Event("blur"));
      await nextTask();
    };

    it("is given back to the page after a pointer put it into the frame, whose selection copy and select all still reach", async () => {
      const { frame, doc, holder } = shown();
      const copy = vi.fn(() => true);
      doc.execCommand = copy;
      await focusFrame(frame);
      expect(document.activeElement).toBe(holder);
      expect(frame.contentWindow!.getSelection()!.toString()).toBe("hello");
      expect(fireEvent.keyDown(holder, { key: "c", ctrlKey: true })).toBe(false);
      expect(copy).toHaveBeenCalledWith("copy");
      fireEvent.keyDown(holder, { key: "a", ctrlKey: true });
      expect(frame.contentWindow!.getSelection()!.toString()).toBe("hello world");
      // keys without Ctrl are the main view's
      expect(fireEvent.keyDown(holder, { key: "j" })).toBe(true);
    });

    it("with two bodies open, copy and select all act in the frame the pointer went into last", async () => {
      const first = shown("First");
      const second = shown("Second");
      const copied = [vi.fn(() => true), vi.fn(() => true)];
      first.doc.execCommand = copied[0];
      second.doc.execCommand = copied[1];
      const selected = (body: { frame: HTMLIFrameElement }) => body.frame.contentWindow!.getSelection()!.toString();
      await focusFrame(second.frame);
      await focusFrame(first.frame);
      // a click on the page beside the bodies leaves the focus with the page itself
      first.holder.blur();
      expect(document.activeElement).toBe(document.body);

      expect(fireEvent.keyDown(document.body, { key: "c", ctrlKey: true })).toBe(false);
      fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
      expect([copied[0].mock.calls.length, copied[1].mock.calls.length]).toEqual([1, 0]);
      expect([selected(first), selected(second)]).toEqual(["hello world", "hello"]);
    });

    it("stays in a frame reached with Tab, and copy leaves a selection in the page alone", async () => {
      const { frame, doc, holder } = shown();
      fireEvent.keyDown(document.body, { key: "Tab" });
      await focusFrame(frame);
      expect(document.activeElement).toBe(frame);
      await nextTask();
      await focusFrame(frame);
      expect(document.activeElement).toBe(holder);
      const copy = vi.fn(() => true);
      doc.execCommand = copy;
      window.getSelection()!.selectAllChildren(holder.ownerDocument.body);
      expect(fireEvent.keyDown(holder, { key: "c", ctrlKey: true })).toBe(true);
      expect(copy).not.toHaveBeenCalled();
    });
  });

  it("opens links of a text body through the back end and shows the rest as text", async () => {
    const user = userEvent.setup();
    const open = vi.spyOn(api.app, "openExternal").mockResolvedValue(undefined);
    render(<TextBody text={"See https://a.de/x. <b>not bold</b>\nHTTP://b.de"} />);
    const link = screen.getByRole("link");
    expect(link.textContent).toBe("https://a.de/x");
    await user.click(link);
    expect(open).toHaveBeenCalledWith("https://a.de/x");
    expect(screen.getByText(/<b>not bold<\/b>/)).toBeTruthy();
    expect(screen.getAllByRole("link")).toHaveLength(1);
  });
});
