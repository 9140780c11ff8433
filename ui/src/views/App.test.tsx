import { bridge, deferred, fail, ok } from "../test/fakeBridge";
import { summary } from "../test/messages";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, type Account } from "../api";
import { uiTexts } from "../texts";
import { App } from "./App";
import { startRequests } from "./start";

// The frame with the stored rows counts as painted at once, so a view's fresh pass ends inside its test.
vi.mock("../lib/frames", () => ({ afterNextPaint: () => Promise.resolve() }));

const account = (id: string, email = `${id}@tarnwick.de`): Account => ({
  id,
  name: id,
  email,
  server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" },
  color: "#2563eb",
  signature: "",
  aliases: [],
  notify: true,
});

beforeEach(() => {
  bridge.reset();
  bridge.handlers.settings_get = () => ({ theme: "system", conversations: true, autostart: false, closeToTray: true });
  bridge.handlers.mail_folders = () => ok([]);
  bridge.handlers.mail_list = () => ok({ folder: "INBOX", total: 0, messages: [], hasMore: false, fromCache: true });
  bridge.handlers.drafts_pending = () => [];
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const storedRow = (accountId: string) => summary(1, { accountId, subject: `Subject of ${accountId}`, seen: false });

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

describe("screen choice", () => {
  it.each<[string, boolean, () => unknown]>([
    ["no account", false, () => ok([])],
    ["one account", true, () => ok([account("a")])],
  ])("%s: main view %s", async (_, main, reply) => {
    bridge.handlers.accounts_list = reply;
    render(<App />);
    await settle();
    expect(screen.queryByRole("navigation", { name: "Folders" }) !== null).toBe(main);
    if (!main) {
      expect(screen.getByRole("heading").textContent).toBe("Connect your mailbox");
      expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    }
  });

  it.each([
    ["de", "fileDenied", "Permission denied (os error 13)"],
    ["en", "fileDenied", "Permission denied (os error 13)"],
    ["de", "fileUnreadable", "expected value at line 1 column 1"],
    ["en", "notAFile", "Is a directory (os error 21)"],
    ["de", "fileTooLarge", "File too large (os error 27)"],
    ["de", undefined, "Input/output error (os error 5)"],
    ["en", "unknown-bridge", "the bridge went away"],
  ] as const)("an account list that cannot be read (%s, %s) is said, with no sign-in offered", async (language, kind, detail) => {
    vi.spyOn(api, "locale").mockResolvedValue(language === "de" ? "de-DE" : "en-GB");
    const t = uiTexts[language];
    if (kind === "unknown-bridge") {
      bridge.handlers.accounts_list = () => Promise.reject(new Error(detail));
    } else {
      bridge.handlers.accounts_list = () => ({ ...fail("storage"), detail, ...(kind ? { kind } : {}) });
    }
    render(<App />);
    await settle();
    expect(screen.getByRole("heading").textContent).toBe(t.accountsUnreadable.title);
    const said = screen.getByRole("alert").textContent ?? "";
    const named =
      kind === "fileDenied" || kind === "fileUnreadable" || kind === "notAFile" || kind === "fileTooLarge";
    expect(said).toContain(named ? t.accountsUnreadable[kind] : t.accountsUnreadable.other);
    expect(said).toContain(t.accountsUnreadable.kept);
    // The system's words only where the page has none of its own for the cause.
    expect(said.includes(detail)).toBe(!named);
    expect(screen.queryByLabelText(t.email)).toBeNull();
    expect(screen.queryByRole("navigation")).toBeNull();

    // Asked again once the cause is put right, the list opens what it holds; while it is read,
    // the button cannot ask a third time.
    const again = deferred();
    bridge.handlers.accounts_list = () => again.promise;
    const retry = screen.getByRole("button", { name: t.retry }) as HTMLButtonElement;
    act(() => retry.click());
    await settle();
    expect(retry.disabled).toBe(true);
    act(() => retry.click());
    expect(bridge.callsOf("accounts_list")).toHaveLength(2);
    again.resolve(ok([account("a")]));
    await settle();
    expect(screen.queryByText(t.accountsUnreadable.title)).toBeNull();
    expect(screen.getByRole("navigation", { name: t.folders })).toBeTruthy();
    expect(bridge.callsOf("accounts_add")).toEqual([]);
  });

  it("offers the sign-in when no program answers the page", async () => {
    const present = window.__TARNWICK__;
    delete window.__TARNWICK__;
    try {
      render(<App />);
      await settle();
    } finally {
      window.__TARNWICK__ = present;
    }
    const t = uiTexts.en;
    expect(screen.queryByText(t.accountsUnreadable.title)).toBeNull();
    expect(screen.queryByText(uiTexts.de.accountsUnreadable.title)).toBeNull();
    expect(screen.getByRole("heading").textContent).toMatch(/^(Postfach verbinden|Connect your mailbox)$/);
  });

  it("adds an account from the sign-in view, replacing one of the same id, and opens it", async () => {
    bridge.handlers.accounts_list = () => ok([account("a"), account("b")]);
    bridge.handlers.accounts_add = () => ok({ ...account("a"), name: "Renamed" });
    render(<App />);
    await settle();
    act(() => screen.getByRole("button", { name: /^a/ }).click());
    act(() => screen.getByRole("menuitem", { name: "Add account" }).click());
    expect(screen.getByRole("heading").textContent).toBe("Add another account");
    act(() => screen.getByRole("button", { name: "Cancel" }).click());
    act(() => screen.getByRole("button", { name: /^a/ }).click());
    act(() => screen.getByRole("menuitem", { name: "Add account" }).click());
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: "a@tarnwick.de" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.submit(screen.getByRole("button", { name: "Sign in" }).closest("form")!);
    await settle();
    expect(localStorage.getItem("tarnwick-mail-last-account")).toBe('"a"');
    act(() => screen.getByRole("button", { name: /^Renamed/ }).click());
    const items = screen.getAllByRole("menuitem").map((i) => i.textContent);
    expect(items).toHaveLength(4);
    expect(items[0]).toContain("b@tarnwick.de");
    expect(items[1]).toContain("Renameda@tarnwick.de");
  });

  it("shows the splash first, then the loader until the accounts answer", async () => {
    const accounts = deferred();
    const kind = deferred<string>();
    bridge.platform["app.bundle_type"] = () => kind.promise;
    bridge.handlers.accounts_list = () => accounts.promise;
    render(<App />);
    expect(screen.getByRole("status").textContent).toContain("Nach Updates suchen");
    kind.resolve("deb");
    await settle();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("form")).toBeNull();
    accounts.resolve(ok([]));
    await settle();
    expect(screen.getByRole("heading").textContent).toBe("Connect your mailbox");
  });

  it("starts its requests once under StrictMode", async () => {
    bridge.handlers.accounts_list = () => ok([account("a")]);
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await settle();
    expect(bridge.callsOf("accounts_list")).toHaveLength(1);
    expect(bridge.callsOf("settings_get")).toHaveLength(1);
    expect(bridge.callsOf("drafts_pending")).toHaveLength(1);
    expect(bridge.callsOf("mail_list").filter((a) => a.opts === undefined)).toHaveLength(1);
  });
});

describe("start requests", () => {
  const stored = (a: Record<string, unknown>) => (a.opts as { cachedOnly?: boolean } | undefined)?.cachedOnly === true;

  it("asks for the main view's stored folders and list with the accounts' answer, and once", async () => {
    localStorage.setItem("tarnwick-mail-last-account", '"b"');
    bridge.handlers.accounts_list = () => ok([account("a"), account("b")]);
    const kind = deferred<string>();
    bridge.platform["app.bundle_type"] = () => kind.promise;
    render(<App />);
    await settle();
    expect(screen.getByRole("status")).toBeTruthy();
    // The account shown last is asked for with the accounts, the others once they answer.
    expect(bridge.callsOf("mail_folders")).toEqual([
      { accountId: "b", cachedOnly: true },
      { accountId: "a", cachedOnly: true },
    ]);
    // Nothing is stored for it: its list from the server follows at once, while the splash still shows.
    expect(bridge.callsOf("mail_list")).toEqual([
      { accountId: "b", folder: "INBOX", opts: { cachedOnly: true } },
      { accountId: "b", folder: "INBOX" },
    ]);
    kind.resolve("deb");
    await settle();
    expect(screen.getByRole("navigation", { name: "Folders" })).toBeTruthy();
    expect(bridge.callsOf("mail_list").filter(stored)).toHaveLength(1);
    expect(bridge.callsOf("mail_list").filter((a) => !stored(a))).toEqual([{ accountId: "b", folder: "INBOX" }]);
    expect(bridge.callsOf("mail_folders").filter((a) => a.cachedOnly === true)).toHaveLength(2);
  });

  it("sends the stored list and folders of the account shown last before the accounts answer", async () => {
    localStorage.setItem("tarnwick-mail-last-account", '"b"');
    const accounts = deferred();
    bridge.handlers.accounts_list = () => accounts.promise;
    const start = startRequests();
    expect(bridge.callsOf("mail_list")).toEqual([{ accountId: "b", folder: "INBOX", opts: { cachedOnly: true } }]);
    expect(bridge.callsOf("mail_folders")).toEqual([{ accountId: "b", cachedOnly: true }]);
    accounts.resolve(ok([account("a"), account("b")]));
    await settle();
    expect(bridge.callsOf("mail_list").filter(stored)).toHaveLength(1);
    expect(start.early()?.list?.target).toEqual({ accountId: "b", folder: "INBOX" });
    expect([...start.early()!.folders.keys()]).toEqual(["a", "b"]);
  });

  it("asks for the opening account when the account shown last is gone, and shows that one", async () => {
    localStorage.setItem("tarnwick-mail-last-account", '"gone"');
    bridge.handlers.accounts_list = () => ok([account("a")]);
    bridge.handlers.mail_list = (args) =>
      ok({ folder: "INBOX", total: 1, hasMore: false, fromCache: true, messages: [storedRow(String(args.accountId))] });
    const start = startRequests();
    await settle();
    const stored = bridge.callsOf("mail_list").filter((a) => (a.opts as { cachedOnly?: boolean })?.cachedOnly);
    expect(stored.map((a) => a.accountId)).toEqual(["gone", "a"]);
    render(<App start={start} />);
    await settle();
    expect(screen.getByRole("option").textContent).toContain("Subject of a");
  });

  it("draws the main view with its stored rows first when the answers are in before it mounts", async () => {
    localStorage.setItem("tarnwick-mail-last-account", '"a"');
    bridge.handlers.accounts_list = () => ok([account("a")]);
    bridge.handlers.mail_folders = () => ok([{ path: "INBOX", name: "INBOX", delimiter: "/", unseen: 3, selectable: true }]);
    const fresh = deferred();
    bridge.handlers.mail_list = (args) =>
      (args.opts as { cachedOnly?: boolean } | undefined)?.cachedOnly
        ? ok({ folder: "INBOX", total: 1, hasMore: false, fromCache: true, messages: [storedRow("a")] })
        : fresh.promise;
    const start = startRequests();
    await settle();
    // The first commit, before any effect or reply: no splash, the rows and the folder counts.
    render(<App start={start} />);
    expect(screen.queryByText("Nach Updates suchen")).toBeNull();
    expect(screen.getByRole("option").textContent).toContain("Subject of a");
    expect(screen.getByRole("navigation", { name: "Folders" }).textContent).toContain("3");
    await settle();
    // While the fresh list is asked for, the stored rows count as loaded, as after a stored pass.
    const spinning = () => screen.getByRole("button", { name: "Refresh" }).querySelector(".animate-spin");
    expect(spinning()).toBeNull();
    fresh.resolve(ok({ folder: "INBOX", total: 2, hasMore: false, fromCache: false, messages: [storedRow("a")] }));
    await settle();
    expect(spinning()).toBeNull();
    const stored = bridge.callsOf("mail_list").filter((a) => (a.opts as { cachedOnly?: boolean })?.cachedOnly);
    expect(stored).toHaveLength(1);
    // The fresh pass follows the painted frame.
    expect(bridge.callsOf("mail_list").filter((a) => a.opts === undefined)).toEqual([{ accountId: "a", folder: "INBOX" }]);
    expect(bridge.callsOf("mail_folders").filter((a) => a.cachedOnly === undefined)).toEqual([{ accountId: "a" }]);
  });

  it.each([
    ["rows", ok({ folder: "INBOX", total: 1, hasMore: false, fromCache: false, messages: [storedRow("a")] }), "Subject of a"],
    ["an error", fail("unreachable"), "Server unreachable"],
  ])("with nothing stored, shows the frame with the list loading, then the server's %s", async (_, answer, shown) => {
    localStorage.setItem("tarnwick-mail-last-account", '"a"');
    bridge.handlers.accounts_list = () => ok([account("a")]);
    const fresh = deferred();
    bridge.handlers.mail_list = (args) =>
      (args.opts as { cachedOnly?: boolean } | undefined)?.cachedOnly
        ? ok({ folder: "INBOX", total: 0, hasMore: false, fromCache: true, messages: [] })
        : fresh.promise;
    const start = startRequests();
    await settle();
    // The server's list is asked for before the window mounts, once.
    expect(bridge.callsOf("mail_list").filter((a) => a.opts === undefined)).toEqual([{ accountId: "a", folder: "INBOX" }]);
    render(<App start={start} />);
    // The first commit: the sidebar with the account and the list in its loading state.
    expect(screen.getByRole("navigation", { name: "Folders" })).toBeTruthy();
    expect(screen.getByText("a@tarnwick.de")).toBeTruthy();
    expect(screen.getByRole("listbox").closest("[aria-busy]")!.getAttribute("aria-busy")).toBe("true");
    expect(screen.queryByRole("option")).toBeNull();
    await settle();
    expect(bridge.callsOf("mail_list").filter((a) => a.opts === undefined)).toHaveLength(1);
    fresh.resolve(answer);
    await settle();
    expect(screen.getByRole("listbox").closest("[aria-busy]")!.getAttribute("aria-busy")).toBe("false");
    expect(screen.getByRole("region", { name: "INBOX" }).textContent).toContain(shown);
    expect(bridge.callsOf("mail_list").filter((a) => a.opts === undefined)).toHaveLength(1);
  });

  it("sends no stored requests for the sign-in view", async () => {
    bridge.handlers.accounts_list = () => ok([]);
    render(<App />);
    await settle();
    expect(bridge.callsOf("mail_folders")).toEqual([]);
    expect(bridge.callsOf("mail_list")).toEqual([]);
  });

  it("takes the requests the entry script sent and sends none of them again", async () => {
    bridge.handlers.accounts_list = () => ok([account("a")]);
    const start = startRequests();
    expect(bridge.callsOf("accounts_list")).toHaveLength(1);
    render(<App start={start} />);
    await settle();
    expect(bridge.callsOf("accounts_list")).toHaveLength(1);
    expect(bridge.callsOf("settings_get")).toHaveLength(1);
    expect(bridge.platformCalls.filter((c) => c.command === "app.bundle_type")).toHaveLength(1);
    expect(bridge.callsOf("mail_list").filter(stored)).toHaveLength(1);
  });

  // The first view waits for the stored list that is on its way, so that its first frame has the
  // rows; a list that takes too long, or a start without one, does not hold it up.
  it.each<[string, () => unknown, () => unknown, number | null]>([
    ["the stored list answers", () => ok([account("a")]), () => ok({ folder: "INBOX", total: 0, messages: [], hasMore: false, fromCache: true }), 0],
    ["the stored list is refused", () => ok([account("a")]), () => fail("storage"), 0],
    ["no account, so no list", () => ok([]), () => new Promise(() => {}), 0],
    ["the account list is refused", () => Promise.reject("refused"), () => new Promise(() => {}), 0],
    ["the stored list never answers", () => ok([account("a")]), () => new Promise(() => {}), null],
  ])("the first view waits until %s", async (_, accounts, list, settlesAt) => {
    vi.useFakeTimers();
    try {
      localStorage.setItem("tarnwick-mail-last-account", '"a"');
      bridge.handlers.accounts_list = accounts;
      bridge.handlers.mail_list = list;
      let settled = false;
      void startRequests()
        .firstView(250)
        .then(() => (settled = true));
      for (let i = 0; i < 20; i++) await Promise.resolve();
      expect(settled).toBe(settlesAt === 0);
      await vi.advanceTimersByTimeAsync(249);
      expect(settled).toBe(settlesAt === 0);
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("language and theme", () => {
  it("takes the browser's language for texts and the document", async () => {
    bridge.handlers.accounts_list = () => ok([]);
    render(<App />);
    await settle();
    expect(document.documentElement.lang).toBe(navigator.language.slice(0, 2));
  });

  it("gives the document the language of the texts of its first frame", async () => {
    bridge.handlers.accounts_list = () => ok([]);
    const start = startRequests();
    await settle();
    // The page as loaded says German; the answers already in say otherwise.
    document.documentElement.lang = "de";
    render(<App start={start} />);
    expect(screen.getByRole("heading").textContent).toBe("Connect your mailbox");
    expect(document.documentElement.lang).toBe(navigator.language.slice(0, 2));
  });

  it("applies and stores the theme setting once it answers", async () => {
    bridge.handlers.accounts_list = () => ok([]);
    bridge.handlers.settings_get = () => ({ theme: "dark", conversations: true, autostart: false, closeToTray: true });
    render(<App />);
    await settle();
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(localStorage.getItem("tarnwick-mail-theme")).toBe('"dark"');
  });
});
