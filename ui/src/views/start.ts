import { api, type Account, type Envelope, type Folder, type MessagePage, type Settings, unwrapReply } from "../api";
import { readStored } from "../lib/storage";
import { LAST_ACCOUNT_KEY, type ListTarget, openingAccount } from "./main/state";
import { canSelfUpdate } from "./update/updates";

/**
 * The stored folder lists of every account and the stored list of the folder the main view opens
 * with, asked for as soon as the accounts are known (the account shown last is asked for at once).
 * When that folder has no stored messages, its list from the server is asked for as soon as the
 * stored one answers: the server's work then runs while the page is still loading, not after the
 * view has mounted. The main view takes each reply once, in place of asking for it itself; the
 * replies that are in when it mounts are in `arrived`, so that its first frame shows them.
 */
export interface EarlyReplies {
  folders: Map<string, Promise<Envelope<Folder[]>>>;
  list: {
    target: ListTarget;
    reply: Promise<Envelope<MessagePage>>;
    /** The server's list, asked for when the stored one held no message (else null). */
    fresh: Promise<Envelope<MessagePage> | null>;
  } | null;
  arrived: { folders: Map<string, Folder[]>; list: MessagePage | null };
}

/** The start answers, once every one of them is in. */
export interface StartValues {
  locale: string;
  settings: Settings;
  accounts: Account[];
  selfUpdating: boolean;
}

/** What the window waits for before it shows a view. */
export interface StartRequests {
  locale: Promise<string>;
  settings: Promise<Settings>;
  accounts: Promise<Account[]>;
  selfUpdating: Promise<boolean>;
  /** Set once the accounts have answered, when there are any. */
  early: () => EarlyReplies | null;
  /** The answers, when all of them have come in (else null). */
  values: () => StartValues | null;
  /**
   * Settles once the answers are in and the stored list asked for early has answered too, or
   * after `limitMs`: the main view then mounts with its rows rather than draw its frame without
   * them and build it again at once when they come.
   */
  firstView: (limitMs?: number) => Promise<void>;
}

/** How long the first view waits at most for the start's answers and the stored list. */
export const FIRST_VIEW_WAIT_LIMIT_MS = 250;

// A refused early request is the view's to report, when it takes the reply.
const ignore = () => {};

function storedFolders(accountId: string): Promise<Envelope<Folder[]>> {
  return api.mail.folders(accountId, true);
}

function storedList(target: ListTarget): Promise<Envelope<MessagePage>> {
  return api.mail.list(target.accountId, target.folder, { cachedOnly: true });
}

/** The folder's list from the server, once its stored list turned out to hold no message. */
function freshWhenNothingStored(target: ListTarget, stored: Promise<Envelope<MessagePage>>) {
  return stored.then(
    (r) => (r.ok && r.data.messages.length === 0 ? api.mail.list(target.accountId, target.folder) : null),
    () => null,
  );
}

/**
 * Sends the start requests. The entry script sends them before the page's main script is loaded,
 * so that the back end answers while the page compiles it. The stored list and folders of the
 * account shown last go out with them; those of other accounts follow the accounts' answer.
 */
export function startRequests(): StartRequests {
  const last = readStored<unknown>(LAST_ACCOUNT_KEY, null);
  const guessed = typeof last === "string" && last !== "" ? last : null;
  const guessedList = guessed === null ? null : storedList({ accountId: guessed, folder: "INBOX" });
  const guessedFolders = guessed === null ? null : storedFolders(guessed);

  let early: EarlyReplies | null = null;
  const askEarly = (accounts: Account[]): EarlyReplies => {
    const arrived: EarlyReplies["arrived"] = { folders: new Map(), list: null };
    const folders = new Map(
      accounts.map((a) => {
        const reply = a.id === guessed && guessedFolders ? guessedFolders : storedFolders(a.id);
        void reply.then((r) => {
          if (r.ok && r.data.length > 0) arrived.folders.set(a.id, r.data);
        }, ignore);
        return [a.id, reply] as const;
      }),
    );
    const target = { accountId: openingAccount(accounts), folder: "INBOX" };
    const reply = target.accountId === guessed && guessedList ? guessedList : storedList(target);
    void reply.then((r) => {
      if (r.ok) arrived.list = r.data;
    }, ignore);
    return { folders, list: { target, reply, fresh: freshWhenNothingStored(target, reply) }, arrived };
  };

  const accounts = unwrapReply(api.accounts.list()).then((list) => {
    if (list.length > 0) early = askEarly(list);
    return list;
  });
  const settings = api.settings.get();
  const selfUpdating = canSelfUpdate();
  const locale = api.locale();
  // Taken up by the window once it mounts; until then a refusal is not an unhandled one.
  for (const p of [accounts, settings, selfUpdating, locale]) p.catch(ignore);

  let values: StartValues | null = null;
  const answered = Promise.all([locale, settings, accounts, selfUpdating]).then(([l, s, a, u]) => {
    values = { locale: l, settings: s, accounts: a, selfUpdating: u };
  }, ignore);
  // Settles whatever the answers: a refusal is the view's to show.
  const listIn = answered.then(() => early?.list?.reply.then(ignore, ignore));

  return {
    locale,
    settings,
    accounts,
    selfUpdating,
    early: () => early,
    values: () => values,
    firstView: (limitMs = FIRST_VIEW_WAIT_LIMIT_MS) =>
      Promise.race([listIn, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]),
  };
}
