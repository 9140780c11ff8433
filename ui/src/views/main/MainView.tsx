import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ApiError, api, errorCodeOf, failureOf, unwrapReply } from "../../api";
import type { Account, BulkAction, Draft, Envelope, Folder, MailEvent, MessagePage, MessageRef, MessageSummary, Settings, SettingsPatch } from "../../api";
import {
  afterNextPaint,
  buildConversations,
  folderLabel,
  forwardDraft,
  mailtoDraft,
  messageKey,
  newMessageDraft,
  prepareListDates,
  replyDraft, readStored, threadPerMessage, warmUpConversations, writeStored, type Thread } from "../../lib";
import { useTexts } from "../../texts";
import { Composer } from "../composer";
import { MessageList, type MessageListHandle } from "../list/MessageList";
import { type DetailEntry, Reader } from "../reader";
import { SettingsDialog } from "../settings";
import { ShortcutOverlay } from "../shortcuts";
import { Sidebar } from "../sidebar/Sidebar";
import { ToastStack } from "../toasts/ToastStack";
import { failureReason, failureText } from "../toasts/failure";
import { useToasts } from "../toasts/useToasts";
import { usePeriodicUpdateCheck } from "../update/periodic";
import type { Update } from "../update/updates";
import { type ActionContext, actionTargets, closeComposer, refOf, reopenDraft, runAction, sendDraft } from "./actions";
import { reactToMailEvent, type UndoableOp } from "./events";
import { handleKey, type KeyContext } from "./keys";
import { Resizer } from "./Resizer";
import type { EarlyReplies } from "../start";
import {
  LAST_ACCOUNT_KEY,
  LIST_BOUNDS,
  openingAccount,
  listTargets,
  mergeFresh,
  okPages,
  type PaneWidths,
  SIDEBAR_BOUNDS,
  WIDTHS_KEY,
  folderKindOf,
  ownAddressesOf,
  readWidths,
  sameList,
  unreadTotal,
} from "./state";

export { LAST_ACCOUNT_KEY };

export interface MainViewProps {
  accounts: Account[];
  settings: Settings;
  onSettings: (patch: SettingsPatch) => Promise<void>;
  onAccountsChange: (accounts: Account[]) => void;
  onAddAccount: () => void;
  onUpdate?: (update: Update) => Promise<void>;
  /** Replies sent for this view before it mounted; each is taken once. */
  early?: EarlyReplies | null;
}

/**
 * What of the early replies had come in when the view mounted: the stored folders by account, and
 * the stored list when it is the opening folder's and holds messages.
 */
function arrivedAtMount(
  early: EarlyReplies | null | undefined,
  accounts: Account[],
  accountId: string,
): { folders: Record<string, Folder[]>; list: MessagePage | null } {
  const folders: Record<string, Folder[]> = {};
  if (!early) return { folders, list: null };
  for (const a of accounts) {
    const list = early.arrived.folders.get(a.id);
    if (list) folders[a.id] = list;
  }
  const sent = early.list;
  const page = early.arrived.list;
  const opening = sent !== null && sent.target.accountId === accountId && sent.target.folder === "INBOX";
  return { folders, list: opening && page !== null && page.messages.length > 0 ? page : null };
}

// Effects that start requests run once per change of their inputs, also under
// StrictMode's mount-unmount-mount: the last inputs are kept across the rerun.
function useChanged(deps: readonly unknown[]): () => boolean {
  const last = useRef<readonly unknown[] | null>(null);
  return () => {
    const prev = last.current;
    if (prev && prev.length === deps.length && prev.every((d, i) => Object.is(d, deps[i]))) return false;
    last.current = deps;
    return true;
  };
}

export function MainView({ accounts, settings, onSettings, onAccountsChange, onAddAccount, onUpdate, early }: MainViewProps) {
  const { t, locale } = useTexts();
  const { toasts, showToast, dismissToast, addToast, updateToast } = useToasts();
  usePeriodicUpdateCheck(t, showToast, onUpdate);

  const [currentAccountId, setCurrentAccountId] = useState<string>(() => openingAccount(accounts));
  const [chosenFolder, setChosenFolder] = useState<string | null>("INBOX");
  // The stored lists that came in before the view mounted are its first frame.
  const [arrived] = useState(() => arrivedAtMount(early, accounts, currentAccountId));
  const [foldersByAccount, setFoldersByAccount] = useState<Record<string, Folder[]>>(arrived.folders);
  const [listMessages, setListMessagesState] = useState<MessageSummary[]>(arrived.list?.messages ?? []);
  // None until the list's first answer is in: a folder not read yet is not an empty one.
  const [listTotal, setListTotal] = useState<number | null>(arrived.list?.total ?? null);
  const [listHasMore, setListHasMore] = useState(arrived.list?.hasMore ?? false);
  const [listLoading, setListLoading] = useState(arrived.list === null);
  const [listOffline, setListOffline] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [searchText, setSearchText] = useState("");
  const [openThreadKey, setOpenThreadKey] = useState<string | null>(null);
  const [selectedThreadIds, setSelectedThreadIds] = useState<ReadonlySet<string>>(new Set());
  const [messageDetails, setMessageDetailsState] = useState<Record<string, DetailEntry>>({});
  const [openDraft, setOpenDraft] = useState<Draft | null>(null);
  const reopenedDrafts = useRef(new Set<string>());
  // The drafts whose send may have gone out without the server saying so (offered so at start, or
  // reported so by their send): the composer says so whenever it shows one of them.
  const maybeSentIds = useRef(new Set<string>());
  const [settingsDialog, setSettingsDialog] = useState<{ open: boolean; tab?: string }>({ open: false });
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [paneWidths, setPaneWidthsState] = useState<PaneWidths>(() => readWidths(readStored(WIDTHS_KEY, null)));
  const [pendingOpenRef, setPendingOpenRef] = useState<MessageRef | null>(null);
  const listGeneration = useRef(0);
  // List loads begun and not yet ended, superseded ones included.
  const listLoadsOut = useRef(0);
  const undoableOps = useRef(new Map<string, UndoableOp>());
  const listHandle = useRef<MessageListHandle>(null);

  // Loads compare and merge against the list as it is now, not as it was rendered.
  const listRef = useRef<MessageSummary[]>(listMessages);
  // Called by the commit that shows the list last set, for a load that waits for its frame.
  const listCommitted = useRef<(() => void) | null>(null);
  const setListMessages = useCallback((next: MessageSummary[] | ((list: MessageSummary[]) => MessageSummary[])) => {
    listRef.current = typeof next === "function" ? next(listRef.current) : next;
    setListMessagesState(listRef.current);
  }, []);
  const detailsRef = useRef<Record<string, DetailEntry>>({});
  const setDetail = useCallback((key: string, entry: DetailEntry) => {
    detailsRef.current = { ...detailsRef.current, [key]: entry };
    setMessageDetailsState(detailsRef.current);
  }, []);

  const account = accounts.find((a) => a.id === currentAccountId) ?? accounts[0];
  const currentFolder = chosenFolder === null && accounts.length <= 1 ? "INBOX" : chosenFolder;
  const currentFolders = foldersByAccount[account.id] ?? [];
  const folderRecord = currentFolders.find((f) => f.path === currentFolder);
  const folderKind = folderKindOf(currentFolder, currentFolders);
  const threads = useMemo(
    () => (settings.conversations ? buildConversations(listMessages) : threadPerMessage(listMessages)),
    [listMessages, settings.conversations],
  );
  const openThread = openThreadKey
    ? threads.find((th) => th.messages.some((m) => messageKey(m) === openThreadKey))
    : undefined;
  const ownAddresses = useMemo(() => ownAddressesOf(accounts), [accounts]);
  const unread = unreadTotal(accounts, foldersByAccount);

  // What the loads and event handlers read: always the latest render's values.
  const view = useRef({ accounts, account, currentFolder, searchText, folderKind, t, locale });
  view.current = { accounts, account, currentFolder, searchText, folderKind, t, locale };

  const setPaneWidths = useCallback((widths: PaneWidths) => {
    setPaneWidthsState(widths);
    writeStored(WIDTHS_KEY, widths);
  }, []);

  // At start the fresh folder lists wait until the list's fresh pass begins, so the stored list
  // is read while nothing else is asked of the back end.
  const startGate = useRef<{ promise: Promise<void>; open: () => void } | null>(null);
  if (startGate.current === null) {
    let open!: () => void;
    const promise = new Promise<void>((resolve) => (open = resolve));
    startGate.current = { promise, open };
  }

  const earlyReplies = useRef(early ?? null);
  const shownAtMount = useRef(arrived.list !== null);
  // The back end answers each fresh folder request when its own work ends, so two of one account
  // can come back in the other order; an answer older than one already shown would put back the
  // counts from before new mail, and no further event would correct them.
  const folderRequests = useRef(new Map<string, { sent: number; shown: number }>());
  const loadFolders = useCallback((accountId: string, freshAfter?: Promise<void>) => {
    const sent = earlyReplies.current?.folders.get(accountId);
    earlyReplies.current?.folders.delete(accountId);
    void (sent ?? api.mail.folders(accountId, true)).then((reply) => {
      if (!reply.ok || reply.data.length === 0) return;
      setFoldersByAccount((map) => (map[accountId]?.length ? map : { ...map, [accountId]: reply.data }));
    });
    const fresh = () => {
      const requests = folderRequests.current.get(accountId) ?? { sent: 0, shown: 0 };
      folderRequests.current.set(accountId, requests);
      const request = ++requests.sent;
      void api.mail.folders(accountId).then((reply) => {
        if (!reply.ok || request < requests.shown) return;
        requests.shown = request;
        setFoldersByAccount((map) => ({ ...map, [accountId]: reply.data }));
      });
    };
    if (freshAfter) void freshAfter.then(fresh);
    else fresh();
  }, []);

  const loadAllFolders = useCallback(
    (freshAfter?: Promise<void>) => {
      for (const a of view.current.accounts) loadFolders(a.id, freshAfter);
    },
    [loadFolders],
  );

  const loadList = useCallback(
    async ({ silent = false }: { silent?: boolean } = {}) => {
      const generation = ++listGeneration.current;
      const stale = () => listGeneration.current !== generation;
      listLoadsOut.current++;
      const { accounts, account, currentFolder, searchText, t } = view.current;
      const targets = listTargets(accounts, account.id, currentFolder);
      const single = currentFolder !== null;
      // The stored rows the view mounted with stand for the stored pass of its first load.
      const storedShown = !silent && shownAtMount.current;
      shownAtMount.current = false;
      if (!silent && !storedShown) setListLoading(true);
      setListError(null);
      let freshSent: Promise<Envelope<MessagePage> | null> | null = null;
      try {
        if (searchText !== "") {
          const page = await unwrapReply(api.mail.search(account.id, currentFolder ?? "INBOX", searchText));
          if (stale()) return;
          setListMessages(page.messages);
          setListTotal(page.total);
          setListHasMore(false);
          setListOffline(false);
        } else {
          if (storedShown) {
            // The stored rows were the view's first frame: the fresh pass waits for it.
            if (earlyReplies.current) earlyReplies.current.list = null;
            await afterNextPaint();
            if (stale()) return;
          } else if (!silent) {
            const sent = earlyReplies.current?.list;
            if (earlyReplies.current) earlyReplies.current.list = null;
            const taken =
              sent && targets.length === 1 && sent.target.accountId === targets[0].accountId && sent.target.folder === targets[0].folder
                ? sent
                : null;
            const stored = await Promise.all(
              targets.map((tg) => (taken ? taken.reply : api.mail.list(tg.accountId, tg.folder, { cachedOnly: true }))),
            );
            if (stale()) return;
            const pages = okPages(stored);
            // Nothing stored: the server's list was asked for when the stored one answered.
            if (taken && !pages.some((p) => p.messages.length > 0)) freshSent = taken.fresh;
            if (pages.some((p) => p.messages.length > 0)) {
              // A superseded load's wait ends here too; it finds itself stale.
              listCommitted.current?.();
              const committed = new Promise<void>((resolve) => (listCommitted.current = resolve));
              setListMessages(pages.flatMap((p) => p.messages));
              setListTotal(pages.reduce((sum, p) => sum + p.total, 0));
              setListHasMore(single && pages[0].hasMore);
              setListLoading(false);
              // The stored rows reach the screen first: a fresh reply read and compared
              // meanwhile would hold their frame back.
              await committed;
              await afterNextPaint();
              if (stale()) return;
            }
          }
          startGate.current!.open();
          const early = freshSent === null ? null : await freshSent;
          const replies = early
            ? [early]
            : await Promise.all(targets.map((tg) => api.mail.list(tg.accountId, tg.folder)));
          if (stale()) return;
          const pages = okPages(replies);
          const failed = replies.find((r) => !r.ok);
          if (pages.length > 0) {
            const merged = mergeFresh(listRef.current, targets, replies);
            if (!sameList(listRef.current, merged)) setListMessages(merged);
            setListTotal(pages.reduce((sum, p) => sum + p.total, 0));
            setListHasMore(single && pages[0].hasMore);
          }
          setListOffline(failed !== undefined);
          if (pages.length === 0 && failed && !failed.ok && listRef.current.length === 0) {
            setListError(failureReason(t, failed));
          }
        }
      } catch (e) {
        if (stale()) return;
        // A refused search says why; anything else that broke is the code's text.
        setListError(e instanceof ApiError ? failureReason(t, failureOf(e)) : t.errors[errorCodeOf(e)]);
      } finally {
        listLoadsOut.current--;
        startGate.current!.open();
      }
      if (!stale()) setListLoading(false);
    },
    [setListMessages],
  );

  // Numbered like the other loads: a reply that comes after a switch of account, folder or
  // search must not put the old folder's messages into the new list.
  const loadOlder = useCallback(async () => {
    const { account, currentFolder, t } = view.current;
    if (currentFolder === null) return;
    const own = listRef.current.filter((m) => m.accountId === account.id);
    if (own.length === 0) return;
    const lowest = Math.min(...own.map((m) => m.uid));
    const generation = ++listGeneration.current;
    setListLoading(true);
    const reply = await api.mail.list(account.id, currentFolder, { before: lowest });
    if (listGeneration.current !== generation) return;
    if (reply.ok) {
      setListMessages(reply.data.messages);
      setListHasMore(reply.data.hasMore);
    } else {
      showToast({ text: failureReason(t, reply), kind: "error" });
    }
    setListLoading(false);
  }, [setListMessages, showToast]);

  const loadDetail = useCallback(
    async (summary: MessageSummary) => {
      const key = messageKey(summary);
      const known = detailsRef.current[key];
      if (known && known.state !== "error") return;
      setDetail(key, { state: "loading" });
      const reply = await api.mail.get(refOf(summary));
      if (!reply.ok) {
        setDetail(key, { state: "error", error: failureReason(view.current.t, reply) });
        return;
      }
      setDetail(key, { state: "ready", detail: reply.data });
      if (summary.seen) return;
      setListMessages((list) => list.map((m) => (messageKey(m) === key ? { ...m, seen: true } : m)));
      setFoldersByAccount((map) => {
        const folders = map[summary.accountId];
        if (!folders) return map;
        return {
          ...map,
          [summary.accountId]: folders.map((f) =>
            f.path === summary.folder && f.unseen > 0 ? { ...f, unseen: f.unseen - 1 } : f,
          ),
        };
      });
    },
    [setDetail, setListMessages],
  );

  const openThreadAction = useCallback(
    async (thread: Thread) => {
      setSelectedThreadIds(new Set());
      const draftMessage =
        thread.messages.find((m) => m.draft) ?? (view.current.folderKind === "drafts" ? thread.latest : undefined);
      if (!draftMessage) {
        setOpenThreadKey(messageKey(thread.latest));
        return;
      }
      const reply = await api.drafts.open(refOf(draftMessage));
      if (reply.ok) setOpenDraft(reply.data);
      else showToast({ text: failureReason(view.current.t, reply), kind: "error" });
    },
    [showToast],
  );

  // A blank message from the current account, or from the first one in All inboxes.
  const composeNew = useCallback(() => {
    const { accounts, account, currentFolder } = view.current;
    setOpenDraft(newMessageDraft(currentFolder === null ? accounts[0] : account));
  }, []);

  const removeAccount = useCallback(
    async (removed: Account) => {
      const { t, accounts, account } = view.current;
      const confirmed = await api.app.confirm(t.removeAccountConfirm(removed.email), t.removeAccount, t.cancel);
      if (!confirmed) return;
      void api.accounts.remove(removed.id);
      const rest = accounts.filter((a) => a.id !== removed.id);
      if (removed.id === account.id && rest.length > 0) setCurrentAccountId(rest[0].id);
      setSettingsDialog({ open: false });
      onAccountsChange(rest);
    },
    [onAccountsChange],
  );

  useLayoutEffect(() => {
    listCommitted.current?.();
    listCommitted.current = null;
  }, [listMessages]);

  // --- loads on mount and on change -------------------------------------------------------
  // Sent as the view is committed, not after its frame is painted: the list's first rows wait
  // for these replies.
  const foldersChanged = useChanged([accounts]);
  useLayoutEffect(() => {
    if (foldersChanged()) loadAllFolders(startGate.current!.promise);
  });

  // The list shows the same messages after an account's name, signature or aliases change: only
  // an account that comes or goes changes what it holds.
  const accountIds = accounts.map((a) => a.id).join("\n");
  const listChanged = useChanged([accountIds, account.id, currentFolder, searchText, t]);
  const listShown = useRef(false);
  useLayoutEffect(() => {
    if (!listChanged()) return;
    // The first load starts from the empty state: nothing to clear, no render to spend on it.
    if (listShown.current) {
      setListMessages([]);
      setListTotal(null);
      setSelectedThreadIds(new Set());
      setOpenThreadKey(null);
    }
    const storedShown = shownAtMount.current;
    void loadList();
    if (!listShown.current && !storedShown) {
      const { locale } = view.current;
      setTimeout(() => {
        prepareListDates(locale);
        if (settings.conversations) warmUpConversations();
      }, 0);
    }
    listShown.current = true;
  });

  useEffect(() => {
    writeStored(LAST_ACCOUNT_KEY, account.id);
  }, [account.id]);

  const lastUnreadSent = useRef<number | null>(null);
  useEffect(() => {
    if (lastUnreadSent.current === unread) return;
    lastUnreadSent.current = unread;
    api.app.setUnread(unread);
  }, [unread]);

  // --- events --------------------------------------------------------------------------------
  const handleMailEvent = (event: MailEvent) =>
    reactToMailEvent(event, {
      accounts,
      accountId: account.id,
      currentFolder,
      searchText,
      folderKind,
      t,
      undoableOps: undoableOps.current,
      loadFolders,
      loadAllFolders,
      loadList,
      showToast,
      dismissToast,
      reopenDraft: (draft, maybeSent) => {
        if (maybeSent) maybeSentIds.current.add(draft.id);
        reopenDraft(actions.current, draft);
      },
      composeNew,
      openSettings: () => setSettingsDialog({ open: true }),
      openMessage: (ref, showsFolder) => {
        setPendingOpenRef(ref);
        setSearchText("");
        if (showsFolder) {
          void loadList({ silent: true });
        } else {
          setCurrentAccountId(ref.accountId);
          setChosenFolder(ref.folder);
        }
      },
    });
  const eventHandler = useRef(handleMailEvent);
  eventHandler.current = handleMailEvent;

  useEffect(() => {
    const stopEvents = api.onEvent((e) => eventHandler.current(e));
    return stopEvents;
  }, []);

  useEffect(
    () =>
      api.onPrintFailed((detail) => {
        const { t } = view.current;
        showToast({ text: failureText(t, t.printFailed, { error: "unknown", detail }), kind: "error" });
      }),
    [showToast],
  );

  // A link handed over while a draft is open replaces it; the open draft's last autosave stays.
  useEffect(
    () =>
      api.onMailto((url) => {
        const { accounts, account, t, locale } = view.current;
        setOpenDraft(mailtoDraft({ accounts, current: account, t, locale }, url));
      }),
    [],
  );

  // The local drafts found at start that were neither opened nor passed over yet, newest first,
  // behind any draft whose message may have been sent that was closed unedited since (offered
  // again at once, see closeComposer). They are offered one after another, while no composer is
  // open: the offer would cover the composer's status line, and the next draft comes once the one
  // opened is closed. Closing the offer passes over the draft it offers, which stays stored; the
  // next one is offered then.
  const [unopenedDrafts, setUnopenedDrafts] = useState<Draft[]>([]);
  const draftOffer = useRef<string | null>(null);
  const toastsNow = useRef(toasts);
  toastsNow.current = toasts;
  const draftsLooked = useRef(false);
  // Of those, the drafts whose send was cut short before the server answered are offered as drafts
  // whose message may have been sent, never as unsaved ones (`maybeSentIds`).
  useEffect(() => {
    if (draftsLooked.current) return;
    draftsLooked.current = true;
    void Promise.all([api.drafts.pending(), api.drafts.maybeSent()]).then(([pending, maybeSent]) => {
      for (const draft of maybeSent) maybeSentIds.current.add(draft.id);
      setUnopenedDrafts([...maybeSent, ...pending]);
    });
  }, []);
  // A draft the composer shows is no longer unopened, however it was opened (from Drafts, the
  // one whose send's record it carries): its offer would bring back what it held before.
  useEffect(() => {
    if (openDraft === null) return;
    setUnopenedDrafts((list) => (list.some((d) => d.id === openDraft.id) ? list.filter((d) => d.id !== openDraft.id) : list));
  }, [openDraft]);
  const composerOpen = openDraft !== null;
  useEffect(() => {
    const shown = draftOffer.current !== null && toastsNow.current.some((toast) => toast.id === draftOffer.current);
    if (unopenedDrafts.length === 0 || composerOpen) {
      if (shown) dismissToast(draftOffer.current!);
      draftOffer.current = null;
      return;
    }
    if (shown) return;
    const [next, ...rest] = unopenedDrafts;
    const { t } = view.current;
    const maybeSent = maybeSentIds.current.has(next.id);
    draftOffer.current = showToast(
      {
        // a message that may be out already is a warning; a draft found unsent is news
        text: maybeSent ? t.draftMaybeSent : t.draftRestore,
        kind: maybeSent ? "warning" : "info",
        action: {
          label: t.restore,
          run: () => {
            setUnopenedDrafts(rest);
            reopenDraft(actions.current, next);
          },
        },
        onClose: () => setUnopenedDrafts(rest),
      },
      0,
    );
  }, [unopenedDrafts, composerOpen, showToast, dismissToast]);

  useEffect(() => {
    if (!pendingOpenRef) return;
    const thread = threads.find((th) =>
      th.messages.some(
        (m) => m.accountId === pendingOpenRef.accountId && m.folder === pendingOpenRef.folder && m.uid === pendingOpenRef.uid,
      ),
    );
    if (!thread) return;
    setPendingOpenRef(null);
    setOpenThreadKey(messageKey(thread.latest));
  }, [threads, pendingOpenRef]);

  // --- actions -------------------------------------------------------------------------------
  const actionContext: ActionContext = {
    t,
    threads,
    selection: selectedThreadIds,
    openThread,
    folders: currentFolders,
    folderKind,
    undoableOps: undoableOps.current,
    shownList: () => `${view.current.account.id}|${view.current.currentFolder ?? "*"}`,
    setListMessages,
    changeTotal: (by) => setListTotal((total) => (total === null ? null : Math.max(0, total + by))),
    clearSelection: () => setSelectedThreadIds(new Set()),
    setOpenThreadKey,
    setOpenDraft,
    reopenedDrafts: reopenedDrafts.current,
    maybeSentDrafts: maybeSentIds.current,
    offerDraft: (draft) => setUnopenedDrafts((list) => [draft, ...list.filter((d) => d.id !== draft.id)]),
    loadList,
    reloadIfLoading: () => {
      if (listLoadsOut.current > 0) void loadList({ silent: true });
    },
    loadFolders,
    showToast,
    addToast,
    updateToast,
  };
  const actions = useRef(actionContext);
  actions.current = actionContext;
  const onBulk = useCallback((action: BulkAction, threads?: Thread[]) => void runAction(actions.current, action, threads), []);

  const draftContext = () => ({ accounts, current: account, t, locale });

  // --- keys ----------------------------------------------------------------------------------
  const latestEntry = openThread ? messageDetails[messageKey(openThread.latest)] : undefined;
  const keyContext: KeyContext = {
    dialogOpen: openDraft !== null || settingsDialog.open || shortcutsOpen,
    threads,
    openThread,
    loadedDetail: latestEntry?.state === "ready" ? latestEntry.detail : undefined,
    canArchive: folderKind !== "archive" && currentFolders.some((f) => f.specialUse === "archive"),
    targets: () => actionTargets(actions.current),
    openSettings: () => setSettingsDialog({ open: true }),
    composeNew,
    reply: (detail, all) => setOpenDraft(replyDraft(draftContext(), detail, all)),
    forward: (detail) => setOpenDraft(forwardDraft(draftContext(), detail)),
    runAction: (action) => onBulk(action),
    openThreadAt: (thread) => void openThreadAction(thread),
    focusSearch: () => listHandle.current?.focusSearch(),
    openShortcuts: () => setShortcutsOpen(true),
    clearSelection: () => setSelectedThreadIds(new Set()),
  };
  const keys = useRef(keyContext);
  keys.current = keyContext;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleKey(e, keys.current);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // --- panes ---------------------------------------------------------------------------------
  const chooseFolder = (path: string | null) => {
    setSearchText("");
    setChosenFolder(path);
  };

  const allInboxes = currentFolder === null;
  const title = allInboxes ? t.allInboxes : folderRecord ? folderLabel(folderRecord, t) : currentFolder;
  const readerAccountId = openThread?.latest.accountId ?? account.id;
  const readerFolders = foldersByAccount[readerAccountId] ?? [];

  return (
    <div className="flex h-full bg-paper" style={{ padding: 10 }}>
      <Sidebar
        width={paneWidths.sidebar}
        accounts={accounts}
        account={account}
        folders={currentFolders}
        folder={currentFolder}
        allInboxesUnread={unread}
        onAllInboxes={() => chooseFolder(null)}
        onFolder={(path) => chooseFolder(path)}
        onAccount={(id) => {
          setCurrentAccountId(id);
          chooseFolder("INBOX");
        }}
        onAddAccount={onAddAccount}
        onRemoveAccount={(a) => void removeAccount(a)}
        onCompose={composeNew}
        onSettings={() => setSettingsDialog({ open: true })}
      />
      <Resizer
        label="Seitenleiste"
        value={paneWidths.sidebar}
        min={SIDEBAR_BOUNDS.min}
        max={SIDEBAR_BOUNDS.max}
        onChange={(sidebar) => setPaneWidths({ ...paneWidths, sidebar })}
      />
      <MessageList
        key={`${account.id}|${currentFolder ?? "*"}`}
        handle={listHandle}
        width={paneWidths.list}
        title={title}
        threads={threads}
        total={listTotal}
        loading={listLoading}
        offline={listOffline}
        error={listError}
        hasMore={listHasMore && searchText === ""}
        focused={openThread?.id ?? null}
        selection={selectedThreadIds}
        onSelection={setSelectedThreadIds}
        folderKind={folderKind}
        ownAddresses={ownAddresses}
        accounts={allInboxes ? accounts : undefined}
        folders={currentFolders.filter((f) => f.path !== currentFolder)}
        hasArchive={allInboxes || currentFolders.some((f) => f.specialUse === "archive")}
        searching={searchText !== ""}
        onOpen={(thread) => void openThreadAction(thread)}
        onBulk={onBulk}
        onLoadMore={() => void loadOlder()}
        onRefresh={() => {
          loadAllFolders();
          void loadList();
        }}
        onSearch={setSearchText}
      />
      <Resizer
        label="Nachrichtenliste"
        value={paneWidths.list}
        min={LIST_BOUNDS.min}
        max={LIST_BOUNDS.max}
        onChange={(list) => setPaneWidths({ ...paneWidths, list })}
      />
      <Reader
        thread={selectedThreadIds.size === 0 ? openThread : undefined}
        selectedCount={selectedThreadIds.size}
        details={messageDetails}
        folders={readerFolders.filter((f) => f.selectable)}
        folderKind={folderKind}
        hasArchive={readerFolders.some((f) => f.specialUse === "archive")}
        onLoad={(summary) => {
          const key = messageKey(summary);
          void loadDetail(openThread?.messages.find((m) => messageKey(m) === key) ?? summary);
        }}
        onReply={(detail, all) => setOpenDraft(replyDraft(draftContext(), detail, all))}
        onForward={(detail) => setOpenDraft(forwardDraft(draftContext(), detail))}
        onBulk={(action) => onBulk(action)}
        onPrint={(summary) =>
          void api.mail.print(refOf(summary)).then((r) => {
            if (!r.ok) showToast({ text: failureText(view.current.t, view.current.t.printFailed, r), kind: "error" });
          })
        }
        onAttachment={(detail, index, mode) => {
          const ref = refOf(detail);
          const reply = mode === "open" ? api.mail.openAttachment(ref, index) : api.mail.saveAttachment(ref, index);
          void reply.then((r) => {
            const t = view.current.t;
            if (!r.ok) showToast({ text: failureText(t, mode === "open" ? t.openAttachmentFailed : t.saveAttachmentFailed, r), kind: "error" });
          });
        }}
      />
      {openDraft && (
        <Composer
          key={openDraft.id}
          accounts={accounts}
          draft={openDraft}
          maybeSent={maybeSentIds.current.has(openDraft.id)}
          onClose={(draft, mode) => void closeComposer(actions.current, draft, mode)}
          onSend={(draft) => void sendDraft(actions.current, draft)}
          onKeepFailed={(failure) =>
            showToast({ text: failureText(view.current.t, view.current.t.draftKeepFailed, failure), kind: "error" })
          }
        />
      )}
      {settingsDialog.open && (
        <SettingsDialog
          settings={settings}
          accounts={accounts}
          initialAccount={account.id}
          onSettings={(patch) =>
            void onSettings(patch).catch((e) =>
              showToast({ text: failureText(view.current.t, view.current.t.settingsSaveFailed, failureOf(e)), kind: "error" }),
            )
          }
          onAccount={(changed) => onAccountsChange(accounts.map((a) => (a.id === changed.id ? changed : a)))}
          onRemoveAccount={(a) => void removeAccount(a)}
          onAccountFailed={(text) => showToast({ text, kind: "error" })}
          onUpdate={onUpdate ?? (() => Promise.reject(new Error("no updater")))}
          onClose={() => setSettingsDialog({ open: false })}
        />
      )}
      {shortcutsOpen && <ShortcutOverlay onClose={() => setShortcutsOpen(false)} />}
      <ToastStack toasts={toasts} onDismiss={dismissToast} />
    </div>
  );
}
