import { api, type Account, type Envelope, type Folder, type MessagePage, type Settings, unwrapReply } from "../api";
import { type ListTarget, openingAccount } from "./main/state";
import { canSelfUpdate } from "./update/updates";

/**
 * The stored folder lists of every account and the stored list of the folder the main view opens
 * with, asked for as soon as the accounts are known. The main view takes each reply once, in
 * place of asking for it itself.
 */
export interface EarlyReplies {
  folders: Map<string, Promise<Envelope<Folder[]>>>;
  list: { target: ListTarget; reply: Promise<Envelope<MessagePage>> } | null;
}

/** What the window waits for before it shows a view. */
export interface StartRequests {
  locale: Promise<string>;
  settings: Promise<Settings>;
  accounts: Promise<Account[]>;
  selfUpdating: Promise<boolean>;
  /** Set once the accounts have answered, when there are any. */
  early: () => EarlyReplies | null;
}

function askEarly(accounts: Account[]): EarlyReplies {
  const folders = new Map(accounts.map((a) => [a.id, api.mail.folders(a.id, true)] as const));
  const target = { accountId: openingAccount(accounts), folder: "INBOX" };
  return { folders, list: { target, reply: api.mail.list(target.accountId, target.folder, { cachedOnly: true }) } };
}

/**
 * Sends the start requests. The entry script sends them before the first render, so that the
 * back end works on them while the page builds its first frame; the main view's stored lists
 * follow the accounts' answer without waiting for a render.
 */
export function startRequests(): StartRequests {
  let early: EarlyReplies | null = null;
  const accounts = unwrapReply(api.accounts.list()).then((list) => {
    if (list.length > 0) early = askEarly(list);
    return list;
  });
  // Taken up by the window once it mounts; until then a refusal is not an unhandled one.
  accounts.catch(() => {});
  const settings = api.settings.get();
  const selfUpdating = canSelfUpdate();
  return { locale: api.locale(), settings, accounts, selfUpdating, early: () => early };
}
