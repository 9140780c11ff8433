import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, type Account, type Draft, type FileDropEvent } from "../../api";
import { drawnValues } from "../../test/stylesheet";
import { TextsContext, uiTexts } from "../../texts";
import { Composer, type ComposerProps } from "./Composer";

let dropHandler: ((e: FileDropEvent) => void) | undefined;
let execCommand: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  // Testing Library drains its event wrapper with a zero timer, advanced through the jest
  // interface it looks for when it sees fake timers.
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
  vi.spyOn(api.drafts, "saveLocal").mockResolvedValue({ ok: true, data: true });
  vi.spyOn(api.contacts, "suggest").mockResolvedValue([]);
  vi.spyOn(api, "onFileDrop").mockImplementation((handler) => {
    dropHandler = handler;
    return () => {
      dropHandler = undefined;
    };
  });
  // the test DOM has no editing commands
  execCommand = vi.fn(() => true);
  document.execCommand = execCommand as unknown as typeof document.execCommand;
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function account(id: string, signature: string, fields: Partial<Account> = {}): Account {
  return {
    id,
    name: `Name ${id}`,
    email: `${id}@x.de`,
    server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" },
    color: "#e0195a",
    signature,
    aliases: [],
    notify: true,
    ...fields,
  };
}

const accounts = [
  account("a", "A", { aliases: [{ name: "", address: "alias@x.de" }] }),
  account("b", "B"),
  account("c", ""),
];

function draft(fields: Partial<Draft> = {}): Draft {
  return {
    id: "d1",
    accountId: "a",
    from: "a@x.de",
    to: [],
    cc: [],
    bcc: [],
    subject: "",
    html: '<div><br></div><br><div class="tarn-signature">-- <br>A</div>',
    attachments: [],
    updatedAt: 0,
    ...fields,
  };
}

function open(over: Partial<ComposerProps> = {}) {
  const props: ComposerProps = { accounts, draft: draft(), onClose: vi.fn(), onSend: vi.fn(), ...over };
  const view = render(
    <TextsContext.Provider value={{ t: uiTexts.en, locale: "en-GB" }}>
      <Composer {...props} />
    </TextsContext.Provider>,
  );
  return { props, view };
}

const user = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
const editor = () => screen.getByRole("textbox", { name: "New message" });
const status = () => document.querySelector("[aria-live=assertive]")!.textContent;

describe("Composer opening", () => {
  it("cleans the html into the editor and focuses To for a new draft", () => {
    open({ draft: draft({ html: '<p onclick="x()">Hi</p><script>bad()</script>' }) });
    expect(editor().innerHTML).toBe("<p>Hi</p>");
    expect(document.activeElement).toBe(screen.getByRole("combobox", { name: "To" }));
    expect(screen.getByRole("heading").textContent).toBe("New message");
  });

  it("puts the caret at the start of the body of a reply", () => {
    open({ draft: draft({ to: ["b@y.de"], subject: "Re: x", html: "<div><br></div><div class=\"tarn-quote\">q</div>" }) });
    expect(document.activeElement).toBe(editor());
    const range = window.getSelection()!.getRangeAt(0);
    expect([range.startContainer, range.startOffset, range.collapsed]).toEqual([editor(), 0, true]);
    expect(screen.getByRole("heading").textContent).toBe("Re: x");
  });

  it("shows Cc and Bcc at once when the draft has copies, else behind a button", async () => {
    const u = user();
    open();
    expect(screen.queryByRole("combobox", { name: "Cc" })).toBeNull();
    await u.click(screen.getByRole("button", { name: "Cc / Bcc" }));
    expect(screen.getByRole("combobox", { name: "Bcc" })).toBeTruthy();
    cleanup();
    open({ draft: draft({ bcc: ["z@y.de"] }) });
    expect(screen.getByRole("combobox", { name: "Cc" })).toBeTruthy();
  });
});

describe("Composer keyboard path", () => {
  const field = (name: string) => screen.getByRole("combobox", { name });
  const subject = () => screen.getByLabelText("Subject") as HTMLInputElement;

  it("goes from To to Subject to the body with Tab, and reaches Cc and Bcc with Shift+Tab from To", async () => {
    const u = user();
    const { props } = open();
    await u.keyboard("j@d.e");
    await u.tab();
    expect(document.activeElement).toBe(subject());
    // a space here once pressed the Cc / Bcc button and the rest of the subject went nowhere
    await u.keyboard("Plans for the week");
    await u.tab();
    expect(document.activeElement).toBe(editor());
    await u.tab({ shift: true });
    await u.tab({ shift: true });
    expect(document.activeElement).toBe(field("To"));
    await u.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Remove: j@d.e" }));
    await u.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cc / Bcc" }));
    await u.keyboard(" ");
    expect(screen.queryByRole("button", { name: "Cc / Bcc" })).toBeNull();
    expect(document.activeElement).toBe(field("Cc"));
    await u.keyboard("k@l.m");
    await u.tab();
    expect(document.activeElement).toBe(field("Bcc"));
    await u.tab();
    expect(document.activeElement).toBe(subject());
    await u.keyboard("{Escape}");
    expect(props.onClose).toHaveBeenCalledWith(
      expect.objectContaining({ to: ["j@d.e"], cc: ["k@l.m"], subject: "Plans for the week" }),
      "save",
    );
  });

  it.each([
    ["the chip that takes its place", ["a", "b", "c"], "b", "Remove: c"],
    ["the chip before it when it was the last", ["a", "b"], "b", "Remove: a"],
    ["the attach button when none is left", ["a"], "a", "Add attachment"],
  ])("gives the focus of a removed attachment's button to %s", async (_, names, removed, focused) => {
    const u = user();
    open({ draft: draft({ attachments: names.map((filename) => ({ filename, size: 1, path: `/p/${filename}` })) }) });
    await u.click(screen.getByRole("button", { name: `Remove: ${removed}` }));
    expect(screen.queryByRole("button", { name: `Remove: ${removed}` })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: focused }));
  });

  it("gives the focus to the body when the link button closes the form that held it", async () => {
    const u = user();
    open({ draft: draft({ to: ["q@y.de"] }) });
    await u.click(screen.getByRole("button", { name: "Link" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Link address"));
    await u.click(screen.getByRole("button", { name: "Link" }));
    expect(screen.queryByLabelText("Link address")).toBeNull();
    expect(document.activeElement).toBe(editor());
  });
});

const quitHook = () => (window as unknown as Record<string, () => Promise<void>>).__TARNWICK_SAVE_OPEN_DRAFT__;

describe("Composer closing and autosave", () => {
  it("closes unchanged, and saves locally only while changed", async () => {
    const { props } = open();
    act(() => vi.advanceTimersByTime(9000));
    expect(api.drafts.saveLocal).not.toHaveBeenCalled();
    await user().click(screen.getByRole("button", { name: "Close (save as draft)" }));
    expect(props.onClose).toHaveBeenCalledWith(expect.objectContaining({ id: "d1" }), "unchanged");
  });

  it("one keystroke makes the close a save and starts the autosave at every tick", async () => {
    const u = user();
    const { props } = open();
    await u.type(screen.getByLabelText("Subject"), "H");
    act(() => vi.advanceTimersByTime(3000));
    expect(api.drafts.saveLocal).toHaveBeenCalledTimes(1);
    expect(api.drafts.saveLocal).toHaveBeenLastCalledWith(expect.objectContaining({ subject: "H", html: editor().innerHTML }));
    act(() => vi.advanceTimersByTime(6000));
    expect(api.drafts.saveLocal).toHaveBeenCalledTimes(3);
    await u.keyboard("{Escape}");
    expect(props.onClose).toHaveBeenCalledWith(expect.objectContaining({ subject: "H" }), "save");
  });

  it("discards with the snapshot of the editor", async () => {
    const { props } = open();
    editor().innerHTML = "<p>typed</p>";
    await user().click(screen.getByRole("button", { name: "Discard draft" }));
    expect(props.onClose).toHaveBeenCalledWith(expect.objectContaining({ html: "<p>typed</p>" }), "discard");
  });

  it("Escape closes the link form first, then the composer", async () => {
    const u = user();
    const { props } = open();
    await u.click(screen.getByRole("button", { name: "Link" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Link address"));
    await u.keyboard("{Escape}");
    expect(screen.queryByLabelText("Link address")).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();
    await u.keyboard("{Escape}");
    expect(props.onClose).toHaveBeenCalledWith(expect.anything(), "unchanged");
  });

  it("Escape first takes away open suggestions, then closes the composer", async () => {
    const u = user();
    vi.mocked(api.contacts.suggest).mockResolvedValue([{ name: "Ann", address: "ann@y.de", count: 1, lastUsed: 0 }]);
    const { props } = open();
    await u.type(screen.getByRole("combobox", { name: "To" }), "an");
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(screen.getByRole("option", { name: /ann@y\.de/ })).toBeTruthy();
    await u.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();
    await u.keyboard("{Escape}");
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("saves the typed draft locally when another draft replaces it without closing", async () => {
    const u = user();
    const { view } = open();
    await u.type(screen.getByLabelText("Subject"), "x");
    view.unmount();
    expect(api.drafts.saveLocal).toHaveBeenCalledWith(expect.objectContaining({ id: "d1", subject: "x" }));
  });

  it("leaves nothing behind when closed or when nothing changed", async () => {
    const u = user();
    const { view } = open();
    view.unmount();
    open();
    await u.type(screen.getByLabelText("Subject"), "x");
    await u.click(screen.getByRole("button", { name: "Discard draft" }));
    cleanup();
    act(() => vi.advanceTimersByTime(6000));
    expect(api.drafts.saveLocal).not.toHaveBeenCalled();
  });
});

describe("Composer sending", () => {
  it.each([
    [[], [], "Please add at least one recipient."],
    [["a@b.c"], ["bob"], "Invalid address: bob"],
  ])("refuses To %j Cc %j", async (to, cc, message) => {
    const { props } = open({ draft: draft({ to, cc }) });
    await user().click(screen.getByRole("button", { name: "Send" }));
    expect(status()).toBe(message);
    expect(props.onSend).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("takes the refusal back once the recipients change", async () => {
    const u = user();
    open({ draft: draft({ to: ["bob"] }) });
    await u.click(screen.getByRole("button", { name: "Send" }));
    expect(status()).toBe("Invalid address: bob");
    await u.click(screen.getByRole("button", { name: "Remove: bob" }));
    expect(status()).toBe("");
    await u.click(screen.getByRole("button", { name: "Send" }));
    expect(status()).toBe("Please add at least one recipient.");
    await u.type(screen.getByRole("combobox", { name: "To" }), "k");
    expect(status()).toBe("");
  });

  it("hands the snapshot over with Ctrl+Enter and shows the sending state", async () => {
    const u = user();
    const { props } = open({ draft: draft({ to: ["Ann <a@b.c>"], bcc: ["z@y.de"] }) });
    editor().innerHTML = "<p>Body</p>";
    await u.keyboard("{Control>}{Enter}{/Control}");
    expect(props.onSend).toHaveBeenCalledWith(expect.objectContaining({ to: ["Ann <a@b.c>"], html: "<p>Body</p>" }));
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("Composer sending what stands typed in a recipient field", () => {
  // field typed into, how the send is asked for, the entries already there, what goes out
  it.each<[string, "To" | "Cc", "button" | "Ctrl+Enter", Partial<Draft>, Partial<Draft>]>([
    ["button, To alone", "To", "button", {}, { to: ["k@l.m"] }],
    ["button, To beside others", "To", "button", { to: ["a@b.c"], cc: ["c@d.e"] }, { to: ["a@b.c", "k@l.m"], cc: ["c@d.e"] }],
    ["Ctrl+Enter in To alone", "To", "Ctrl+Enter", {}, { to: ["k@l.m"] }],
    ["Ctrl+Enter in To beside others", "To", "Ctrl+Enter", { to: ["a@b.c"] }, { to: ["a@b.c", "k@l.m"] }],
    ["Ctrl+Enter in Cc alone", "Cc", "Ctrl+Enter", {}, { to: [], cc: ["k@l.m"] }],
    ["Ctrl+Enter in Cc beside others", "Cc", "Ctrl+Enter", { to: ["a@b.c"], cc: ["c@d.e"] }, { to: ["a@b.c"], cc: ["c@d.e", "k@l.m"] }],
    ["button, Cc, the address already in the list", "Cc", "button", { cc: ["K@L.M"] }, { cc: ["K@L.M"] }],
  ])("%s", async (_, field, how, given, sent) => {
    const u = user();
    const { props } = open({ draft: draft(given) });
    if (!screen.queryByRole("combobox", { name: "Cc" })) await u.click(screen.getByRole("button", { name: "Cc / Bcc" }));
    await u.type(screen.getByRole("combobox", { name: field }), "k@l.m");
    if (how === "button") await u.click(screen.getByRole("button", { name: "Send" }));
    else await u.keyboard("{Control>}{Enter}{/Control}");
    expect(props.onSend).toHaveBeenCalledTimes(1);
    expect(props.onSend).toHaveBeenCalledWith(expect.objectContaining(sent));
    // the field's own late commit after losing the focus adds nothing more
    act(() => vi.advanceTimersByTime(1000));
    const chips = screen.getByRole("combobox", { name: field }).parentElement!.querySelectorAll("span[title]");
    expect([...chips].map((c) => c.getAttribute("title"))).toEqual((sent.cc && field === "Cc" ? sent.cc : sent.to) ?? []);
  });

  it.each<[string, "button" | "Ctrl+Enter"]>([
    ["the button", "button"],
    ["Ctrl+Enter", "Ctrl+Enter"],
  ])("text that is no address stops the send by %s and stands as an invalid entry", async (_, how) => {
    const u = user();
    const { props } = open({ draft: draft({ to: ["a@b.c"] }) });
    await u.type(screen.getByRole("combobox", { name: "To" }), "bob");
    if (how === "button") await u.click(screen.getByRole("button", { name: "Send" }));
    else await u.keyboard("{Control>}{Enter}{/Control}");
    expect(props.onSend).not.toHaveBeenCalled();
    expect(status()).toBe("Invalid address: bob");
    expect(screen.getByTitle("bob").className).toContain("text-bad");
  });

  // Every way the draft is kept on this computer takes the text in the field along, whichever
  // field it stands in, while the field keeps it as text for the user to type on.
  const saves: [string, () => void][] = [
    ["the autosave tick", () => vi.advanceTimersByTime(3000)],
    ["the window hidden (closed or quitting)", () => {
      vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
      document.dispatchEvent(new Event("visibilitychange"));
    }],
    ["the page going away", () => window.dispatchEvent(new Event("pagehide"))],
    ["the program quitting", () => void quitHook()()],
  ];
  const fields = ["To", "Cc", "Bcc"] as const;
  it.each(saves.flatMap(([name, save]) => fields.map((field) => [field, name, save] as const)))(
    "keeps an address still being typed in %s on %s",
    async (field, _, save) => {
      const u = user();
      open({ draft: draft({ cc: ["c@d.e"] }) });
      // the commas make chips of both, and the second c@d.e is dropped
      await u.type(screen.getByRole("combobox", { name: "Cc" }), "Ann <ann@y.de>, c@d.e,");
      await u.type(screen.getByRole("combobox", { name: field }), "k@l.m");
      act(save);
      const kept: Record<"to" | "cc" | "bcc", string[]> = { to: [], cc: ["c@d.e", "Ann <ann@y.de>"], bcc: [] };
      const key = field === "To" ? "to" : field === "Cc" ? "cc" : "bcc";
      kept[key] = [...kept[key], "k@l.m"];
      expect(api.drafts.saveLocal).toHaveBeenCalledTimes(1);
      expect(api.drafts.saveLocal).toHaveBeenLastCalledWith(expect.objectContaining(kept));
      expect((screen.getByRole("combobox", { name: field }) as HTMLInputElement).value).toBe("k@l.m");
    },
  );

  it("answers the program's quit only once the back end has answered the save", async () => {
    let answer: (reply: { ok: true; data: true }) => void = () => {};
    vi.mocked(api.drafts.saveLocal).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    open();
    await user().type(screen.getByLabelText("Subject"), "H");
    let settled = false;
    const quit = quitHook()().then(() => (settled = true));
    expect(api.drafts.saveLocal).toHaveBeenLastCalledWith(expect.objectContaining({ subject: "H" }));
    await act(async () => {});
    expect(settled).toBe(false);
    answer({ ok: true, data: true });
    await quit;
    cleanup();
    await quitHook()();
    expect(api.drafts.saveLocal).toHaveBeenCalledTimes(2);  // the second by the close, none by the quit
  });

  it("marks a failed local save itself while shown, and hands one to the main view once replaced", async () => {
    const failed = { ok: false as const, error: "storage" as const, detail: "Read-only file system" };
    vi.mocked(api.drafts.saveLocal).mockResolvedValue(failed);
    const onKeepFailed = vi.fn();
    const { view } = open({ onKeepFailed });
    await user().type(screen.getByLabelText("Subject"), "H");
    await act(async () => vi.advanceTimersByTime(9000));
    expect(screen.getByRole("alert").textContent).toContain("Read-only file system");
    expect(onKeepFailed).not.toHaveBeenCalled();
    // replaced by another draft without being closed: the last save is the main view's to tell
    await act(async () => view.unmount());
    expect(onKeepFailed).toHaveBeenCalledTimes(1);
    expect(onKeepFailed).toHaveBeenCalledWith(failed);
  });

  it("marks a failing local save with its reason while the saves keep failing, and keeps what was typed meanwhile once one works", async () => {
    const full = { ok: false as const, error: "storage" as const, detail: "No space left on device (os error 28)", kind: "diskFull" as const };
    vi.mocked(api.drafts.saveLocal).mockResolvedValue(full);
    open();
    const mark = () => screen.queryByRole("alert")?.textContent ?? null;
    const tick = async () => act(async () => vi.advanceTimersByTime(3000));
    await user().type(screen.getByLabelText("Subject"), "Plan");
    expect(mark()).toBeNull();
    // the autosave cycles that hold 5, 10 and 30 seconds of typing on a full disk
    const seen: (string | null)[] = [];
    for (let cycle = 1; cycle <= 10; cycle++) {
      await tick();
      if (cycle === 4) await user().type(screen.getByLabelText("Subject"), " for Monday");
      if ([2, 4, 10].includes(cycle)) seen.push(mark());
    }
    const shown = `${uiTexts.en.draftKeepFailed}: ${uiTexts.en.errorKinds.diskFull} ${uiTexts.en.draftKeepRetrying}`;
    expect(seen).toEqual([shown, shown, shown]);
    expect(api.drafts.saveLocal).toHaveBeenCalledTimes(10);
    // Space is back: the next save works and holds everything typed while none did.
    vi.mocked(api.drafts.saveLocal).mockResolvedValue({ ok: true, data: true });
    await tick();
    expect(mark()).toBeNull();
    expect(api.drafts.saveLocal).toHaveBeenLastCalledWith(expect.objectContaining({ subject: "Plan for Monday" }));
  });

  it("lets only the latest local save's answer set the mark: an earlier failure answered late does not bring it back", async () => {
    const answers: ((reply: Awaited<ReturnType<typeof api.drafts.saveLocal>>) => void)[] = [];
    vi.mocked(api.drafts.saveLocal).mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    open();
    await user().type(screen.getByLabelText("Subject"), "H");
    await act(async () => vi.advanceTimersByTime(3000));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(answers).toHaveLength(2);
    await act(async () => answers[1]({ ok: true, data: true }));
    await act(async () => answers[0]({ ok: false, error: "storage", detail: "No space left on device" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps nothing when the window is hidden while nothing changed, or shown again", () => {
    open();
    document.dispatchEvent(new Event("visibilitychange"));
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    expect(api.drafts.saveLocal).not.toHaveBeenCalled();
  });

  it("keeps an address still being typed when the composer is closed", async () => {
    const u = user();
    const { props } = open();
    await u.type(screen.getByRole("combobox", { name: "To" }), "k@l.m");
    await u.click(screen.getByRole("button", { name: "Close (save as draft)" }));
    expect(props.onClose).toHaveBeenCalledWith(expect.objectContaining({ to: ["k@l.m"] }), "save");
  });
});

describe("Composer notice of a message that may have been sent", () => {
  // The tokens the built stylesheet paints with, read from the rules of the classes drawn.
  const tokensOf = async (element: Element, property: string) => {
    const values = await drawnValues(element, property);
    return new Set(values.flatMap((v) => [...v.matchAll(/var\((--[\w-]+)\)/g)].map((m) => m[1])));
  };

  it("is drawn in the warning colour of the toast for the same send, never as an error", async () => {
    open({ maybeSent: true });
    const note = screen.getByRole("note");
    expect(note.textContent).toBe(`${uiTexts.en.draftMaybeSent} ${uiTexts.en.maybeSentHint}`);
    expect(await tokensOf(note, "background-color")).toEqual(new Set(["--color-warn"]));
    expect(await tokensOf(note.querySelector("svg")!, "color")).toEqual(new Set(["--color-warn"]));
  });
});

describe("Composer sender, attachments and status", () => {
  it.each([
    ["another account's signature replaces the block", "b|b@x.de", '<div><br></div><br><div class="tarn-signature">-- <br>B</div>'],
    ["an account without signature removes it", "c|c@x.de", "<div><br></div><br>"],
    ["an alias of the same account keeps it", "a|alias@x.de", '<div><br></div><br><div class="tarn-signature">-- <br>A</div>'],
  ])("%s", async (_name, value, html) => {
    const u = user();
    const { props } = open();
    await u.selectOptions(screen.getByLabelText("From"), value);
    expect(editor().innerHTML).toBe(html);
    await u.click(screen.getByRole("button", { name: "Discard draft" }));
    const [accountId, from] = value.split("|");
    expect(props.onClose).toHaveBeenCalledWith(expect.objectContaining({ accountId, from }), "discard");
  });

  it("inserts a signature above the quote when the body has none", async () => {
    open({ draft: draft({ accountId: "c", from: "c@x.de", to: ["q@y.de"], html: '<div><br></div><div class="tarn-quote">q</div>' }) });
    await user().selectOptions(screen.getByLabelText("From"), "b|b@x.de");
    expect(editor().innerHTML).toBe('<div><br></div><div class="tarn-signature">-- <br>B</div><br><div class="tarn-quote">q</div>');
  });

  it("lists the From options of every account and alias", () => {
    open({ draft: draft({ from: "" }) });
    const from = screen.getByLabelText("From") as HTMLSelectElement;
    expect([...from.options].map((o) => [o.value, o.text])).toEqual([
      ["a|a@x.de", "Name a <a@x.de>"],
      ["a|alias@x.de", "Name a <alias@x.de>"],
      ["b|b@x.de", "Name b <b@x.de>"],
      ["c|c@x.de", "Name c <c@x.de>"],
    ]);
    expect(from.value).toBe("a|a@x.de");
  });

  it.each([
    [[26_214_400], "1 attachment · 25 MB"],
    [[26_214_400, 1], "Attachments total 25 MB – the server usually accepts at most 25 MB."],
    [[1536, 512], "2 attachments · 2 KB"],
  ])("status line for sizes %j", (sizes, text) => {
    open({ draft: draft({ attachments: sizes.map((size, i) => ({ filename: `f${i}`, size, path: `/tmp/f${i}` })) }) });
    expect(status()).toBe(text);
  });

  it("adds picked and dropped files and removes one by its chip", async () => {
    const u = user();
    vi.spyOn(api.mail, "pickAttachments").mockResolvedValueOnce([{ filename: "a.pdf", size: 10, path: "/p/a.pdf" }]).mockResolvedValueOnce([]);
    const { props } = open();
    await u.click(screen.getByRole("button", { name: "Add attachment" }));
    await u.click(screen.getByRole("button", { name: "Add attachment" }));
    act(() => dropHandler!({ phase: "enter", files: [] }));
    expect(screen.getByText("Drop files here")).toBeTruthy();
    act(() => dropHandler!({ phase: "drop", files: [{ filename: "b.txt", size: 5, path: "/p/b.txt" }] }));
    expect(screen.queryByText("Drop files here")).toBeNull();
    expect(status()).toBe("2 attachments · 15 B");
    await u.click(screen.getByRole("button", { name: "Remove: a.pdf" }));
    await u.keyboard("{Escape}");
    expect(props.onClose).toHaveBeenCalledWith(
      expect.objectContaining({ attachments: [{ filename: "b.txt", size: 5, path: "/p/b.txt" }] }),
      "save",
    );
  });
});

describe("Composer formatting", () => {
  it("runs the editing commands and marks the draft changed", async () => {
    const u = user();
    const { props } = open();
    await u.click(screen.getByRole("button", { name: "Bold" }));
    await u.click(screen.getByRole("button", { name: "List" }));
    await u.click(screen.getByRole("button", { name: "Clear formatting" }));
    expect(execCommand.mock.calls.map((c) => c[0])).toEqual(["bold", "insertUnorderedList", "removeFormat"]);
    await u.click(screen.getByRole("button", { name: "Close (save as draft)" }));
    expect(props.onClose).toHaveBeenCalledWith(expect.anything(), "save");
  });

  it.each([
    ["ftp://x", undefined],
    ["  mailto:some\"one<x>  ", ["insertHTML", false, '<a href="mailto:some%22one<x>">mailto:some"one&lt;x></a>']],
  ])("link address %j", async (address, call) => {
    const u = user();
    open({ draft: draft({ to: ["q@y.de"] }) });
    await u.click(screen.getByRole("button", { name: "Link" }));
    const input = screen.getByLabelText("Link address");
    await u.clear(input);
    await u.type(input, `${address}{Enter}`);
    expect(screen.queryByLabelText("Link address")).toBeNull();
    expect(execCommand.mock.calls.find((c) => c[0] !== "insertText")).toEqual(call);
  });

  it("makes selected text a link", async () => {
    const u = user();
    open({ draft: draft({ to: ["q@y.de"], html: "<p>word</p>" }) });
    const range = document.createRange();
    range.selectNodeContents(editor().querySelector("p")!);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    await u.click(screen.getByRole("button", { name: "Link" }));
    await u.type(screen.getByLabelText("Link address"), "a.de{Enter}");
    expect(execCommand).toHaveBeenCalledWith("createLink", false, "https://a.de");
  });

  it("pastes plain text only", async () => {
    const u = user();
    open({ draft: draft({ to: ["q@y.de"] }) });
    await u.click(editor());
    await u.paste("plain <b>text</b>");
    expect(execCommand).toHaveBeenCalledWith("insertText", false, "plain <b>text</b>");
  });
});
