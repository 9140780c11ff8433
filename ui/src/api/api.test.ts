import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Draft } from "./types";

type Handler = (record: { event: string; id: number; payload: unknown }) => void;

// A fake bridge whose invoke answers from a table of replies by command name;
// a command without an entry is refused as the framework refuses unknown ones.
function installBridge(replies: Record<string, unknown> = {}, refuse = false) {
  const listens: { event: string; resolve: (stop: () => void) => void; handler: Handler }[] = [];
  const invoke = vi.fn((command: string, _args: Record<string, unknown>) => {
    if (refuse || !(command in replies)) return Promise.reject(`command ${command} not allowed`);
    return Promise.resolve(replies[command]);
  });
  window.__TARNWICK__ = {
    invoke,
    call: vi.fn(),
    listen: vi.fn(
      (event: string, handler: Handler) =>
        new Promise<() => void>((resolve) => listens.push({ event, resolve, handler })),
    ),
  } as never;
  return { invoke, listens };
}

async function loadApi() {
  vi.resetModules();
  return import("./index");
}

afterEach(() => {
  delete window.__TARNWICK__;
});

const ref = { accountId: "a", folder: "INBOX", uid: 5 };
const draft: Draft = {
  id: "d1",
  accountId: "a",
  from: "me@x.org",
  to: ["b@x.org"],
  cc: [],
  bcc: [],
  subject: "s",
  html: '<p onclick="x()">Hi</p>',
  attachments: [],
  updatedAt: 0,
};

type ApiModule = Awaited<ReturnType<typeof loadApi>>;
type Member = {
  name: string;
  call: (m: ApiModule) => Promise<unknown> | unknown;
  command: string;
  args: Record<string, unknown>;
  fallback: "envelope" | "rejects" | { value: unknown };
  // What the back end answers, when not the usual one of its kind.
  reply?: unknown;
};

const MEMBERS: Member[] = [
  { name: "settings.get", call: (m) => m.api.settings.get(), command: "settings_get", args: {}, fallback: { value: { theme: "system", conversations: true, autostart: false, closeToTray: true } } },
  { name: "settings.set", call: (m) => m.api.settings.set({ theme: "dark" }), command: "settings_set", args: { patch: { theme: "dark" } }, fallback: "rejects", reply: { ok: true, data: {} } },
  { name: "settings.isDefaultMailClient", call: (m) => m.api.settings.isDefaultMailClient(), command: "is_default_mail_client", args: {}, fallback: { value: false } },
  { name: "settings.makeDefaultMailClient", call: (m) => m.api.settings.makeDefaultMailClient(), command: "make_default_mail_client", args: {}, fallback: { value: false } },
  { name: "accounts.list", call: (m) => m.api.accounts.list(), command: "accounts_list", args: {}, fallback: "envelope" },
  { name: "accounts.add", call: (m) => m.api.accounts.add({ name: "n", email: "e", password: "p", server: {} as never }), command: "accounts_add", args: { input: { name: "n", email: "e", password: "p", server: {} } }, fallback: "envelope" },
  { name: "accounts.update", call: (m) => m.api.accounts.update("a", { notify: false }), command: "accounts_update", args: { id: "a", patch: { notify: false } }, fallback: "envelope" },
  { name: "accounts.setPassword", call: (m) => m.api.accounts.setPassword("a", "pw"), command: "accounts_set_password", args: { id: "a", password: "pw" }, fallback: "envelope" },
  { name: "accounts.remove", call: (m) => m.api.accounts.remove("a"), command: "accounts_remove", args: { id: "a" }, fallback: "envelope" },
  { name: "mail.folders", call: (m) => m.api.mail.folders("a"), command: "mail_folders", args: { accountId: "a" }, fallback: "envelope" },
  { name: "mail.folders cached", call: (m) => m.api.mail.folders("a", true), command: "mail_folders", args: { accountId: "a", cachedOnly: true }, fallback: "envelope" },
  { name: "mail.list", call: (m) => m.api.mail.list("a", "INBOX"), command: "mail_list", args: { accountId: "a", folder: "INBOX" }, fallback: "envelope" },
  { name: "mail.list older", call: (m) => m.api.mail.list("a", "INBOX", { before: 9 }), command: "mail_list", args: { accountId: "a", folder: "INBOX", opts: { before: 9 } }, fallback: "envelope" },
  { name: "mail.search", call: (m) => m.api.mail.search("a", "INBOX", "q"), command: "mail_search", args: { accountId: "a", folder: "INBOX", query: "q" }, fallback: "envelope" },
  { name: "mail.get", call: (m) => m.api.mail.get(ref), command: "mail_get", args: { message: ref }, fallback: "envelope" },
  { name: "mail.bulk", call: (m) => m.api.mail.bulk([ref], { kind: "move", target: "X" }), command: "mail_bulk", args: { messages: [ref], action: { kind: "move", target: "X" } }, fallback: "envelope" },
  { name: "mail.undo", call: (m) => m.api.mail.undo("op"), command: "mail_undo", args: { opId: "op" }, fallback: "envelope" },
  { name: "mail.saveAttachment", call: (m) => m.api.mail.saveAttachment(ref, 1), command: "mail_save_attachment", args: { message: ref, index: 1 }, fallback: "envelope" },
  { name: "mail.openAttachment", call: (m) => m.api.mail.openAttachment(ref, 0), command: "mail_open_attachment", args: { message: ref, index: 0 }, fallback: "envelope" },
  { name: "mail.pickAttachments", call: (m) => m.api.mail.pickAttachments(), command: "mail_pick_attachments", args: {}, fallback: { value: [] } },
  { name: "drafts.saveLocal", call: (m) => m.api.drafts.saveLocal(draft), command: "drafts_save_local", args: { draft }, fallback: "envelope", reply: { ok: true, data: true } },
  { name: "drafts.discard", call: (m) => m.api.drafts.discard(draft), command: "drafts_discard", args: { draft }, fallback: "envelope" },
  { name: "drafts.pending", call: (m) => m.api.drafts.pending(), command: "drafts_pending", args: {}, fallback: { value: [] } },
  { name: "drafts.maybeSent", call: (m) => m.api.drafts.maybeSent(), command: "drafts_maybe_sent", args: {}, fallback: { value: [] } },
  { name: "contacts.suggest", call: (m) => m.api.contacts.suggest("an"), command: "contacts_suggest", args: { query: "an" }, fallback: { value: [] } },
  { name: "app.openExternal", call: (m) => m.api.app.openExternal("https://x.org"), command: "open_external", args: { url: "https://x.org" }, fallback: "rejects" },
  { name: "app.confirm", call: (m) => m.api.app.confirm("Sure?", "Yes", "No"), command: "confirm", args: { text: "Sure?", ok: "Yes", cancel: "No" }, fallback: { value: false } },
];

describe("api members", () => {
  it.each(MEMBERS)("$name sends its command with exactly its named arguments", async (member) => {
    const answer = member.reply ?? (member.fallback === "envelope" ? { ok: true, data: 1 } : 1);
    const { invoke } = installBridge({ [member.command]: answer });
    const m = await loadApi();
    await member.call(m);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(member.command);
    expect(invoke.mock.calls[0][1]).toStrictEqual(member.args);
  });

  it.each(MEMBERS)("$name outside the application falls back as documented", async (member) => {
    const m = await loadApi();
    expect(m.inApp).toBe(false);
    const result = Promise.resolve(member.call(m));
    if (member.fallback === "rejects") {
      await expect(result).rejects.toThrow("bridge is not available");
    } else if (member.fallback === "envelope") {
      await expect(result).resolves.toEqual({
        ok: false,
        error: "unknown",
        detail: "Error: the application bridge is not available",
      });
    } else {
      await expect(result).resolves.toEqual(member.fallback.value);
    }
  });

  it.each(MEMBERS)("$name refused inside the application falls back the same way", async (member) => {
    installBridge({}, true);
    const m = await loadApi();
    const result = Promise.resolve(member.call(m));
    if (member.fallback === "rejects") await expect(result).rejects.toBe(`command ${member.command} not allowed`);
    else if (member.fallback === "envelope")
      await expect(result).resolves.toEqual({ ok: false, error: "unknown", detail: `command ${member.command} not allowed` });
    else await expect(result).resolves.toEqual(member.fallback.value);
  });

  it("envelopes reach the caller unchanged, failures included", async () => {
    installBridge({ accounts_remove: { ok: false, error: "storage", detail: "disk full" } });
    const m = await loadApi();
    expect(await m.api.accounts.remove("a")).toEqual({ ok: false, error: "storage", detail: "disk full" });
  });

  it("settings.set answers the stored settings and refuses a change that was not stored", async () => {
    const stored = { theme: "dark", conversations: true, autostart: false, closeToTray: true };
    installBridge({ settings_set: { ok: true, data: stored } });
    let m = await loadApi();
    expect(await m.api.settings.set({ theme: "dark" })).toEqual(stored);
    installBridge({ settings_set: { ok: false, error: "storage", detail: "Is a directory (os error 21)" } });
    m = await loadApi();
    await expect(m.api.settings.set({ theme: "dark" })).rejects.toMatchObject({ code: "storage" });
  });

  it("setUnread returns at once and swallows a refusal", async () => {
    const { invoke } = installBridge({}, true);
    const m = await loadApi();
    expect(m.api.app.setUnread(3)).toBeUndefined();
    expect(invoke).toHaveBeenCalledWith("set_unread", { count: 3 });
    await Promise.resolve();
  });

  it("locale is the browser's language tag", async () => {
    const m = await loadApi();
    expect(await m.api.locale()).toBe(navigator.languages?.[0] ?? navigator.language);
  });
});

describe("drafts on their way out and back", () => {
  it("mail.send and drafts.saveServer send the cleaned html and text built from it", async () => {
    const { invoke } = installBridge({ mail_send: { ok: true, data: { opId: "o", delayMs: 5000 } }, drafts_save_server: { ok: true, data: draft } });
    const m = await loadApi();
    await m.api.mail.send(draft);
    await m.api.drafts.saveServer({ ...draft, text: "stale" });
    for (const call of invoke.mock.calls) {
      const sent = call[1].draft as Draft;
      expect(sent.html).toBe("<p>Hi</p>");
      expect(sent.text).toBe("Hi\n");
      expect(sent.to).toEqual(["b@x.org"]);
    }
  });

  it("drafts.open escapes a text-only draft into html and drops the text", async () => {
    installBridge({ drafts_open: { ok: true, data: { ...draft, html: "", text: "a<b" } } });
    const m = await loadApi();
    const reply = await m.api.drafts.open(ref);
    expect(reply.ok).toBe(true);
    if (!reply.ok) return;
    expect(reply.data.html).toBe("a&lt;b");
    expect("text" in reply.data).toBe(false);
  });

  it("drafts.open cleans a draft's html and passes a failed envelope on", async () => {
    installBridge({ drafts_open: { ok: true, data: { ...draft, text: "Hi" } } });
    let m = await loadApi();
    const reply = await m.api.drafts.open(ref);
    expect(reply.ok && reply.data.html).toBe("<p>Hi</p>");
    installBridge({ drafts_open: { ok: false, error: "noFolder" } });
    m = await loadApi();
    expect(await m.api.drafts.open(ref)).toEqual({ ok: false, error: "noFolder" });
  });

  it("drafts.pending cleans each html and keeps the text; a broken list gives none", async () => {
    installBridge({ drafts_pending: [{ ...draft, text: "Hi" }] });
    let m = await loadApi();
    expect(await m.api.drafts.pending()).toEqual([{ ...draft, html: "<p>Hi</p>", text: "Hi" }]);
    installBridge({ drafts_pending: null });
    m = await loadApi();
    expect(await m.api.drafts.pending()).toEqual([]);
  });
});

describe("subscriptions", () => {
  it("onMailto hands only the last queued link, once on subscribe and once per event", async () => {
    const { invoke, listens } = installBridge({ take_mailto: ["mailto:a@x.org", "mailto:b@x.org"] });
    const m = await loadApi();
    const seen: string[] = [];
    m.api.onMailto((url) => seen.push(url));
    expect(listens[0].event).toBe("mailto");
    expect(invoke).not.toHaveBeenCalled();
    listens[0].resolve(() => {});
    await vi.waitFor(() => expect(seen).toEqual(["mailto:b@x.org"]));
    listens[0].handler({ event: "mailto", id: 1, payload: null });
    await vi.waitFor(() => expect(seen).toEqual(["mailto:b@x.org", "mailto:b@x.org"]));
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("onMailto with an empty or refused queue calls nothing", async () => {
    const { listens } = installBridge({ take_mailto: [] });
    const m = await loadApi();
    const handler = vi.fn();
    m.api.onMailto(handler);
    listens[0].resolve(() => {});
    await new Promise((r) => setTimeout(r, 0));
    delete window.__TARNWICK__;
    listens[0].handler({ event: "mailto", id: 2, payload: null });
    await new Promise((r) => setTimeout(r, 0));
    expect(handler).not.toHaveBeenCalled();
  });

  it("onEvent and onFileDrop listen to their events and hand the payload", async () => {
    const { listens } = installBridge();
    const m = await loadApi();
    const events: unknown[] = [];
    m.api.onEvent((e) => events.push(e));
    m.api.onFileDrop((e) => events.push(e));
    expect(listens.map((l) => l.event)).toEqual(["mail-event", "file-drop"]);
    listens[0].handler({ event: "mail-event", id: 1, payload: { type: "command", command: "compose" } });
    listens[1].handler({ event: "file-drop", id: 2, payload: { phase: "enter", files: [] } });
    expect(events).toEqual([{ type: "command", command: "compose" }, { phase: "enter", files: [] }]);
  });

  it("a refused listen leaves an unsubscribe that does nothing", async () => {
    window.__TARNWICK__ = { invoke: vi.fn(), call: vi.fn(), listen: vi.fn(() => Promise.reject("no")) } as never;
    const m = await loadApi();
    const unsubscribe = m.api.onEvent(() => {});
    await Promise.resolve();
    expect(() => unsubscribe()).not.toThrow();
  });
});

describe("the page language", () => {
  it.each<[string | undefined, string]>([
    ["de-AT", "de-AT"],
    ["en-us", "en-US"],
    ["de_AT.UTF-8", "de-AT"],
    ["sr_RS.UTF-8@latin", "sr-RS"],
    ["C", "de-DE"],
    ["C.UTF-8", "de-DE"],
    ["POSIX", "de-DE"],
    ["", "de-DE"],
    [undefined, "de-DE"],
    ["not a tag!", new Intl.DateTimeFormat().resolvedOptions().locale],
  ])("%s is used as %s", async (tag, expected) => {
    const m = await loadApi();
    expect(m.validLocale(tag)).toBe(expected);
    expect(() => new Intl.DateTimeFormat(m.validLocale(tag))).not.toThrow();
  });

  // The rows the back end's tests read as well: the tag it tells the webview (which
  // reports it lower-cased) and, for a webview left to itself, the system's own
  // setting must both give the texts that the tray and the notifications use.
  type Row = { env: Record<string, string>; tag: string; texts: "de" | "en" };
  const rows: Row[] = JSON.parse(
    readFileSync(path.resolve(__dirname, "../../../tests/shell/language_environments.json"), "utf8"),
  );
  const systemSetting = (env: Record<string, string>) =>
    (env.LANGUAGE || "").split(":")[0] || env.LC_ALL || env.LC_MESSAGES || env.LANG || "";

  it.each(rows.map((row) => [JSON.stringify(row.env), row] as const))("%s", async (_name, row) => {
    const m = await loadApi();
    const { pickTexts, uiTexts } = await import("../texts");
    try {
      for (const reported of [row.tag.toLowerCase(), systemSetting(row.env)]) {
        Object.defineProperty(navigator, "languages", { value: [reported], configurable: true });
        const locale = await m.api.locale();
        expect(pickTexts(locale), reported).toBe(uiTexts[row.texts]);
      }
    } finally {
      delete (navigator as { languages?: readonly string[] }).languages;
    }
    expect(m.validLocale(row.tag.toLowerCase())).toBe(m.validLocale(row.tag));
  });
});
