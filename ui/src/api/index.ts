// Back-end access for the views: the `api` object, reply envelopes, errors,
// events and the platform queries the page needs. Only this folder reaches
// the bridge.

import { htmlToText, printMessage, sanitizeHtml, textToHtml } from "../html";
import { callPlatform, hasBackEnd, inApp, invoke, keepBeforeQuitting, listen } from "./bridge";
import type {
  Account,
  AccountInput,
  AccountUpdate,
  BulkAction,
  Contact,
  Draft,
  ErrorCode,
  ErrorKind,
  FileDropEvent,
  Folder,
  ListOptions,
  MailEvent,
  MessageDetail,
  MessagePage,
  MessageRef,
  OpHandle,
  OutgoingAttachment,
  Settings,
  SettingsPatch,
  UndoResult,
} from "./types";

export { hasBackEnd, inApp, invoke };
export * from "./updater";

export type * from "./types";

export type Envelope<T> =
  | { ok: true; data: T }
  | { ok: false; error: ErrorCode; detail?: string; kind?: ErrorKind };

export class ApiError extends Error {
  readonly code: ErrorCode;
  readonly detail?: string;
  readonly kind?: ErrorKind;

  constructor(code: ErrorCode, detail?: string, kind?: ErrorKind) {
    super(code);
    this.name = "ApiError";
    this.code = code;
    this.detail = detail;
    this.kind = kind;
  }
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  theme: "system",
  conversations: true,
  autostart: false,
  closeToTray: true,
});

// A refused call becomes an "unknown" envelope carrying the refusal text.
export async function invokeEnvelope<T>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<Envelope<T>> {
  try {
    return await invoke<Envelope<T>>(command, args);
  } catch (e) {
    return { ok: false, error: "unknown", detail: String(e) };
  }
}

export async function unwrapReply<T>(reply: Promise<Envelope<T>>): Promise<T> {
  const envelope = await reply;
  if (!envelope.ok) throw new ApiError(envelope.error, envelope.detail, envelope.kind);
  return envelope.data;
}

export function errorCodeOf(e: unknown): ErrorCode {
  return e instanceof ApiError ? e.code : "unknown";
}

/** The code, reason and kind of a refused call, as an envelope would carry them. */
export function failureOf(e: unknown): { error: ErrorCode; detail?: string; kind?: ErrorKind } {
  if (e instanceof ApiError) return { error: e.code, detail: e.detail, kind: e.kind };
  return { error: "unknown", detail: e instanceof Error ? e.message : String(e) };
}

// A plain command whose refusal the views can do without.
function plain<T>(command: string, args: Record<string, unknown>, fallback: () => T): Promise<T> {
  return invoke<T>(command, args).catch(fallback);
}

// Subscribes and returns the unsubscribe function at once. An unsubscribe
// that comes before the listen request completed removes the listener as
// soon as it is in place, and the ready callback then never runs.
export function subscribeEvent<T>(
  event: string,
  handler: (payload: T) => void,
  onReady?: () => void,
): () => void {
  let ended = false;
  let stop: (() => void) | undefined;
  listen<T>(event, (record) => handler(record.payload)).then(
    (unlisten) => {
      if (ended) {
        unlisten();
        return;
      }
      stop = unlisten;
      onReady?.();
    },
    () => {},
  );
  return () => {
    if (ended) return;
    ended = true;
    stop?.();
  };
}

/** The draft as it leaves for the back end: html cleaned, text rebuilt from the cleaned html. */
export function prepareOutgoingDraft(draft: Draft): Draft {
  const html = sanitizeHtml(draft.html);
  return { ...draft, html, text: htmlToText(html) };
}

async function openDraft(message: MessageRef): Promise<Envelope<Draft>> {
  const reply = await invokeEnvelope<Draft>("drafts_open", { message });
  if (!reply.ok) return reply;
  const { text, ...rest } = reply.data;
  const html = typeof rest.html === "string" && rest.html !== "" ? sanitizeHtml(rest.html) : textToHtml(text ?? "");
  return { ok: true, data: { ...rest, html } };
}

// Fetches the message again (which marks it seen) and prints it in the system language.
async function printFetched(message: MessageRef): Promise<Envelope<true>> {
  const reply = await invokeEnvelope<MessageDetail>("mail_get", { message });
  if (!reply.ok) return reply;
  try {
    await printMessage(reply.data, browserLocale());
  } catch (e) {
    return { ok: false, error: "unknown", detail: String(e instanceof Error ? e.message : e) };
  }
  return { ok: true, data: true };
}

async function storedDrafts(command: "drafts_pending" | "drafts_maybe_sent"): Promise<Draft[]> {
  try {
    const drafts = await invoke<Draft[]>(command, {});
    return drafts.map((d) => ({ ...d, html: sanitizeHtml(d.html) }));
  } catch {
    return [];
  }
}

// Only the last queued link is opened: a burst of links would otherwise open
// one composer over another.
function onMailto(handler: (url: string) => void): () => void {
  const take = () => {
    invoke<string[]>("take_mailto", {}).then(
      (urls) => {
        if (urls.length > 0) handler(urls[urls.length - 1]);
      },
      () => {},
    );
  };
  return subscribeEvent<unknown>("mailto", take, take);
}

// The page's language follows the back end's rule: the program tells the webview the
// tag of the user's first language, and a tag that names no language ("C", "POSIX", empty)
// means German, as it does for the tray and the notifications. A locale name as the
// system writes it ("de_AT.UTF-8") is read as its tag; what still is no tag becomes the
// engine's default.
export function validLocale(tag: string | undefined): string {
  const name = (tag ?? "").split(/[.@]/)[0].replace(/_/g, "-");
  if (name === "" || name === "C" || name === "POSIX") return "de-DE";
  try {
    return Intl.getCanonicalLocales(name)[0];
  } catch {
    // not a language tag
  }
  return new Intl.DateTimeFormat().resolvedOptions().locale;
}

function browserLocale(): string {
  if (typeof navigator === "undefined") return "de-DE";
  return validLocale(navigator.languages?.[0] ?? navigator.language);
}

export const api = {
  locale: async (): Promise<string> => browserLocale(),
  settings: {
    get: (): Promise<Settings> => plain("settings_get", {}, () => ({ ...DEFAULT_SETTINGS })),
    // A change the back end could not store is refused with its code.
    set: (patch: SettingsPatch): Promise<Settings> =>
      unwrapReply(invoke<Envelope<Settings>>("settings_set", { patch })),
    isDefaultMailClient: (): Promise<boolean> => plain("is_default_mail_client", {}, () => false),
    makeDefaultMailClient: (): Promise<boolean> => plain("make_default_mail_client", {}, () => false),
  },
  accounts: {
    list: () => invokeEnvelope<Account[]>("accounts_list"),
    add: (input: AccountInput) => invokeEnvelope<Account>("accounts_add", { input }),
    update: (id: string, patch: AccountUpdate) => invokeEnvelope<Account>("accounts_update", { id, patch }),
    setPassword: (id: string, password: string) =>
      invokeEnvelope<true>("accounts_set_password", { id, password }),
    remove: (id: string) => invokeEnvelope<true>("accounts_remove", { id }),
  },
  mail: {
    folders: (accountId: string, cachedOnly?: true) =>
      invokeEnvelope<Folder[]>("mail_folders", { accountId, cachedOnly }),
    list: (accountId: string, folder: string, opts?: ListOptions) =>
      invokeEnvelope<MessagePage>("mail_list", { accountId, folder, opts }),
    search: (accountId: string, folder: string, query: string) =>
      invokeEnvelope<MessagePage>("mail_search", { accountId, folder, query }),
    get: (message: MessageRef) => invokeEnvelope<MessageDetail>("mail_get", { message }),
    bulk: (messages: MessageRef[], action: BulkAction) =>
      invokeEnvelope<OpHandle>("mail_bulk", { messages, action }),
    undo: (opId: string) => invokeEnvelope<UndoResult>("mail_undo", { opId }),
    saveAttachment: (message: MessageRef, index: number) =>
      invokeEnvelope<boolean>("mail_save_attachment", { message, index }),
    openAttachment: (message: MessageRef, index: number) =>
      invokeEnvelope<boolean>("mail_open_attachment", { message, index }),
    print: printFetched,
    send: (draft: Draft) => invokeEnvelope<OpHandle>("mail_send", { draft: prepareOutgoingDraft(draft) }),
    pickAttachments: (): Promise<OutgoingAttachment[]> => plain("mail_pick_attachments", {}, () => []),
  },
  drafts: {
    saveLocal: (draft: Draft) => invokeEnvelope<true>("drafts_save_local", { draft }),
    // The save runs, and is waited for, when the program quits with the draft still open.
    keepOnQuit: keepBeforeQuitting,
    saveServer: (draft: Draft) =>
      invokeEnvelope<Draft>("drafts_save_server", { draft: prepareOutgoingDraft(draft) }),
    discard: (draft: Draft) => invokeEnvelope<true>("drafts_discard", { draft }),
    open: openDraft,
    pending: () => storedDrafts("drafts_pending"),
    // Drafts whose send was cut short with no word from the server: their message may have gone out.
    maybeSent: () => storedDrafts("drafts_maybe_sent"),
  },
  contacts: {
    suggest: (query: string): Promise<Contact[]> => plain("contacts_suggest", { query }, () => []),
  },
  app: {
    setUnread: (count: number): void => {
      invoke("set_unread", { count }).catch(() => {});
    },
    openExternal: (url: string): Promise<void> => invoke<null>("open_external", { url }).then(() => undefined),
    confirm: (text: string, ok: string, cancel: string): Promise<boolean> =>
      plain("confirm", { text, ok, cancel }, () => false),
  },
  onEvent: (handler: (event: MailEvent) => void) => subscribeEvent<MailEvent>("mail-event", handler),
  onMailto,
  onFileDrop: (handler: (event: FileDropEvent) => void) => subscribeEvent<FileDropEvent>("file-drop", handler),
  /** A print that failed after its dialog had closed (a file that could not be written), with the system's reason. */
  onPrintFailed: (handler: (detail: string) => void) =>
    subscribeEvent<{ detail?: string }>("print-failed", (event) => handler(event?.detail ?? "")),
};

export type Api = typeof api;

// The installed version; "Demo" outside the application.
export async function appVersion(): Promise<string> {
  if (!inApp) return "Demo";
  return callPlatform<string>("app.version");
}

// Whether the program's tray icon exists: without one (a desktop that shows no tray
// icons) closing the window quits. The framework's tray lookup answers a handle, which is
// released at once. True outside the application and when the lookup fails, as nothing
// then says otherwise.
export async function trayExists(): Promise<boolean> {
  if (!inApp) return true;
  try {
    const rid = await callPlatform<number | null>("tray.get_by_id", "main");
    if (rid === null) return false;
    void callPlatform("resources.close", String(rid)).catch(() => {});
    return true;
  } catch {
    return true;
  }
}

// How the program was installed ("deb", "appimage", …); empty when unknown.
export async function bundleType(): Promise<string> {
  if (!inApp) return "";
  try {
    return await callPlatform<string>("app.bundle_type");
  } catch {
    return "";
  }
}
