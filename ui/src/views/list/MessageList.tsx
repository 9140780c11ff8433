import { Archive, Check, CloudOff, LoaderCircle, Mail, MailOpen, RotateCw, Search, ShieldAlert, ShieldCheck, Star, Trash, X } from "lucide-react";
import {
  Fragment,
  type KeyboardEvent,
  memo,
  type MouseEvent,
  type Ref,
  type RefObject,
  useCallback,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
} from "react";
import { flushSync } from "react-dom";
import type { Account, BulkAction, Folder, SpecialUse } from "../../api";
import { accountFill, afterNextPaint, formatListDate, type Thread } from "../../lib";
import { useTexts } from "../../texts";
import { AccountDot, PersonAvatar } from "../avatars/Avatars";
import { MoveMenu, ToolbarButton } from "../toolbar/Toolbar";
import { namesLine } from "./namesLine";
import { pressRow, type RowPress } from "./selection";
import { OVERSCAN, ROW_HEIGHT, rowWindow, sameRows, scrollToRow, type Viewport } from "./window";

/** What the main view may ask of the list. */
export interface MessageListHandle {
  /** Puts the keyboard focus into the search field. */
  focusSearch: () => void;
}

export interface MessageListProps {
  handle?: Ref<MessageListHandle>;
  width: number;
  title: string;
  threads: Thread[];
  /** The folder's message count; null until its list has answered. */
  total: number | null;
  loading: boolean;
  offline: boolean;
  error: string | null;
  hasMore: boolean;
  focused: string | null;
  selection: ReadonlySet<string>;
  folderKind: SpecialUse | undefined;
  ownAddresses: string[];
  accounts: Account[] | undefined;
  folders: Folder[];
  hasArchive: boolean;
  searching: boolean;
  onOpen: (thread: Thread) => void;
  onSelection: (selection: Set<string>) => void;
  onBulk: (action: BulkAction, threads?: Thread[]) => void;
  onLoadMore: () => void;
  onRefresh: () => void;
  onSearch: (text: string) => void;
}

function SelectionToolbar({
  selection,
  threads,
  folderKind,
  accounts,
  folders,
  hasArchive,
  onSelection,
  onBulk,
}: Pick<MessageListProps, "selection" | "threads" | "folderKind" | "accounts" | "folders" | "hasArchive" | "onSelection" | "onBulk">) {
  const { t } = useTexts();
  const selected = threads.filter((th) => selection.has(th.id));
  const allRead = selected.every((th) => th.unread === 0);
  const allFlagged = selected.length > 0 && selected.every((th) => th.flagged);
  return (
    <div role="toolbar" aria-label={t.selected(selection.size)} className="flex items-center" style={{ height: 64, padding: "0 12px", gap: 2 }}>
      <button type="button" className="btn-icon" title={t.clearSelection} aria-label={t.clearSelection} onClick={() => onSelection(new Set())}>
        <X size={16} aria-hidden="true" />
      </button>
      <span className="tnum flex-1 font-medium text-ink" style={{ paddingLeft: 4 }}>
        {t.selected(selection.size)}
      </span>
      {hasArchive && folderKind !== "archive" && (
        <ToolbarButton label={t.archive} icon={Archive} onClick={() => onBulk({ kind: "archive" })} />
      )}
      <ToolbarButton label={t.delete} icon={Trash} danger onClick={() => onBulk({ kind: "delete" })} />
      {folderKind === "junk" ? (
        <ToolbarButton label={t.notSpam} icon={ShieldCheck} onClick={() => onBulk({ kind: "notSpam" })} />
      ) : (
        <ToolbarButton label={t.spam} icon={ShieldAlert} onClick={() => onBulk({ kind: "spam" })} />
      )}
      {accounts === undefined && (
        <MoveMenu folders={folders.filter((f) => f.selectable)} onMove={(target) => onBulk({ kind: "move", target })} />
      )}
      {allRead ? (
        <ToolbarButton label={t.markUnread} icon={Mail} onClick={() => onBulk({ kind: "seen", value: false })} />
      ) : (
        <ToolbarButton label={t.markRead} icon={MailOpen} onClick={() => onBulk({ kind: "seen", value: true })} />
      )}
      <ToolbarButton
        label={allFlagged ? t.unflag : t.flag}
        icon={Star}
        onClick={() => onBulk({ kind: "flagged", value: !allFlagged })}
      />
    </div>
  );
}

/** What a row shows of its thread, worked out once per thread rather than on every draw. */
interface RowLook {
  names: string[];
  subject: string;
  date: string;
  hasDraft: boolean;
  avatarName: string | undefined;
  avatarAddress: string | undefined;
}

interface RowProps {
  thread: Thread;
  look: RowLook;
  position: number;
  setSize: number;
  selected: boolean;
  focused: boolean;
  anySelected: boolean;
  account: Account | undefined;
  onPress: (thread: Thread, press: RowPress) => void;
  onAvatar: (thread: Thread) => void;
  onFlag: (thread: Thread) => void;
}

// A row is drawn with as few elements as its looks allow: scrolling a page of the list draws a
// page of new rows, and each element costs script, style and layout. The paperclip and the star
// are the icon set's own shapes painted as masks, not an SVG tree per row.
const Row = memo(function Row({ thread, look, position, setSize, selected, focused, anySelected, account, onPress, onAvatar, onFlag }: RowProps) {
  const { t } = useTexts();
  const unread = thread.unread > 0;
  const press = (e: MouseEvent | KeyboardEvent) => onPress(thread, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
  return (
    <div
      role="option"
      aria-selected={selected || focused}
      data-thread-id={thread.id}
      tabIndex={0}
      className={`list-row group flex cursor-default items-center rounded-md outline-none ${account ? "relative" : ""} ${
        selected || focused ? "bg-cherry-tint" : "hover:bg-sand/60"
      }`}
      aria-setsize={setSize}
      aria-posinset={position}
      onClick={press}
      onKeyDown={(e) => {
        if (e.key !== "Enter" && e.key !== " ") return;
        e.preventDefault();
        press(e);
      }}
    >
      {account && (
        <span
          title={account.email}
          className="absolute left-0 rounded-full"
          style={{ top: 12, bottom: 12, width: 3, background: accountFill(account.color) }}
        />
      )}
      <button
        type="button"
        tabIndex={-1}
        aria-label={selected ? t.clearSelection : t.selectAll}
        className={`avatar-pick group/avatar grid h-[36px] w-[36px] shrink-0 place-items-center rounded-full ${
          anySelected && !selected ? "avatar-ring" : ""
        }`}
        onClick={(e) => {
          e.stopPropagation();
          onAvatar(thread);
        }}
      >
        {selected ? (
          <span className="flex h-full w-full items-center justify-center rounded-full bg-cherry text-on-cherry">
            <Check size={16} strokeWidth={2.5} aria-hidden="true" />
          </span>
        ) : (
          !anySelected && (
            <PersonAvatar name={look.avatarName} address={look.avatarAddress} size={36} className="group-hover/avatar:invisible" />
          )
        )}
      </button>
      <div className="flex min-w-0 flex-1 flex-col gap-[2px]">
        <div className="flex items-center gap-[6px]">
          <span className={`min-w-0 flex-1 truncate ${unread ? "font-semibold text-ink" : "text-ink-soft"}`}>
            {/* each name and the subject isolated: the direction controls one holds stay inside it */}
            {look.names.map((name, i) => (
              <Fragment key={i}>
                {i > 0 && ", "}
                <bdi>{name}</bdi>
              </Fragment>
            ))}
          </span>
          {thread.messages.length > 1 && (
            <span className="tnum rounded-full bg-sand px-[6px] text-label text-muted">
              {thread.messages.length}
            </span>
          )}
          {look.hasDraft && (
            <span className="rounded-full bg-bad-tint px-[6px] text-label text-bad">
              {t.draftLabel}
            </span>
          )}
          {thread.hasAttachments && <span aria-hidden="true" className="mask-icon icon-paperclip h-[12px] w-[12px] text-muted" />}
          <time dateTime={thread.latest.date} className={`tnum shrink-0 text-caption ${unread ? "font-medium text-cherry" : "text-muted"}`}>
            {look.date}
          </time>
        </div>
        <div className="flex items-center gap-[6px] text-caption">
          <span className={`min-w-0 flex-1 truncate ${unread ? "font-medium text-ink-soft" : "text-muted"}`}>
            <bdi>{look.subject}</bdi>
          </span>
          {unread && <span aria-hidden="true" className="h-[8px] w-[8px] shrink-0 rounded-full bg-cherry" />}
          {account && (
            <span className="flex shrink-0 items-center gap-[4px] text-muted">
              <AccountDot color={account.color} size={6} />
              {account.email.slice(account.email.indexOf("@") + 1)}
            </span>
          )}
          <button
            type="button"
            aria-label={thread.flagged ? t.unflag : t.flag}
            aria-pressed={thread.flagged}
            className={`flex h-[24px] w-[24px] shrink-0 items-center justify-center rounded-full ${
              thread.flagged ? "text-cherry" : "text-transparent group-hover:text-muted focus-visible:text-muted"
            }`}
            onClick={(e) => {
              e.stopPropagation();
              onFlag(thread);
            }}
          >
            <span aria-hidden="true" className={`mask-icon h-[14px] w-[14px] ${thread.flagged ? "icon-star-filled" : "icon-star"}`} />
          </button>
        </div>
      </div>
    </div>
  );
});

interface RowWindowProps {
  body: RefObject<HTMLDivElement | null>;
  title: string;
  threads: Thread[];
  selection: ReadonlySet<string>;
  focused: string | null;
  error: string | null;
  recipientMode: boolean;
  ownAddresses: string[];
  accounts: Account[] | undefined;
  handlers: Pick<RowProps, "onPress" | "onAvatar" | "onFlag">;
}

/**
 * The listbox with the rows in view. It follows the pane's scrolling itself, so a scroll
 * renders the rows alone and not the header, search field and toolbar around them.
 */
const RowWindow = memo(function RowWindow({ body, title, threads, selection, focused, error, recipientMode, ownAddresses, accounts, handlers }: RowWindowProps) {
  const { t, locale } = useTexts();
  const listbox = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState<Viewport>({ scrollTop: 0, height: 0, listTop: 0 });
  // A scroll within the same row changes nothing drawn, so the list is not rendered again for it.
  const measure = useCallback(() => {
    const el = body.current;
    if (!el) return;
    const next = { scrollTop: el.scrollTop, height: el.clientHeight, listTop: listbox.current?.offsetTop ?? 0 };
    setViewport((shown) => (sameRows(shown, next) ? shown : next));
  }, [body]);
  useEffect(() => {
    measure();
    const el = body.current;
    if (!el) return;
    // The rows for a scroll are drawn inside its event, before the frame that shows the new
    // offset is painted, so no frame shows the pane without them.
    const onScroll = () => flushSync(measure);
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer?.disconnect();
    };
  }, [body, measure]);
  // The first frame with rows draws those in view alone, the sooner to be on screen; the rows
  // around them, there for scrolling, follow once it is painted.
  const [aroundDrawn, setAroundDrawn] = useState(false);
  const hasRows = threads.length > 0;
  useEffect(() => {
    if (aroundDrawn || !hasRows) return;
    let live = true;
    void afterNextPaint().then(() => {
      if (live) setAroundDrawn(true);
    });
    return () => {
      live = false;
    };
  }, [aroundDrawn, hasRows]);
  // An error text above the rows moves them down.
  useEffect(measure, [measure, error]);

  const latestThreads = useRef(threads);
  latestThreads.current = threads;
  useEffect(() => {
    const el = body.current;
    if (focused === null || !el) return;
    const index = latestThreads.current.findIndex((th) => th.id === focused);
    if (index === -1) return;
    const top = scrollToRow(index, el.scrollTop, el.clientHeight, listbox.current?.offsetTop ?? 0);
    if (top !== null) el.scrollTop = top;
  }, [body, focused]);

  const own = useMemo(() => new Set(ownAddresses.map((a) => a.toLowerCase())), [ownAddresses]);
  // Each thread's looks are worked out once, not again for every row kept or redrawn while scrolling.
  // A list date shows the time for today's mail and the day otherwise, so the looks are worked out
  // afresh on the first draw of a new day.
  const today = new Date().toDateString();
  const lookOf = useMemo(() => {
    const looks = new WeakMap<Thread, RowLook>();
    return (thread: Thread) => {
      let look = looks.get(thread);
      if (look === undefined) {
        const m = thread.latest;
        const person = recipientMode ? m.to[0] : m.from;
        look = {
          names: namesLine(thread, recipientMode, own, t.me),
          subject: m.subject || t.noSubject,
          date: formatListDate(m.date, locale),
          hasDraft: thread.messages.some((msg) => msg.draft),
          avatarName: person?.name,
          avatarAddress: person?.address,
        };
        looks.set(thread, look);
      }
      return look;
    };
  }, [recipientMode, own, t.me, t.noSubject, locale, today]);
  const accountsById = useMemo(() => new Map((accounts ?? []).map((a) => [a.id, a])), [accounts]);
  const selecting = selection.size > 0;
  const { start, end } = rowWindow(threads.length, viewport.scrollTop, viewport.height, viewport.listTop, aroundDrawn ? OVERSCAN : 0);

  return (
    <div
      ref={listbox}
      role="listbox"
      aria-multiselectable="true"
      aria-label={title}
      style={{
        paddingTop: start * ROW_HEIGHT,
        paddingBottom: (threads.length - end) * ROW_HEIGHT,
        ["--row-height" as string]: `${ROW_HEIGHT}px`,
      }}
    >
      {threads.slice(start, end).map((thread, i) => (
        <Row
          key={thread.id}
          thread={thread}
          look={lookOf(thread)}
          position={start + i + 1}
          setSize={threads.length}
          selected={selection.has(thread.id)}
          focused={thread.id === focused && !selecting}
          anySelected={selecting}
          account={accounts ? accountsById.get(thread.latest.accountId) : undefined}
          {...handlers}
        />
      ))}
    </div>
  );
});

/** The middle pane: the shown folder's conversations with search, selection and bulk actions. */
export function MessageList(props: MessageListProps) {
  const { t } = useTexts();
  const { threads, selection, focused, folderKind } = props;
  const [search, setSearch] = useState("");
  const anchor = useRef<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  useImperativeHandle(props.handle, () => ({ focusSearch: () => searchField.current?.focus() }), []);

  // Rows get stable handlers that read the latest props, so a memoised row only redraws
  // when its own thread or marks change.
  const latest = useRef(props);
  latest.current = props;
  const handlers = useMemo(
    () => ({
      onPress(thread: Thread, press: RowPress) {
        const p = latest.current;
        const outcome = pressRow(p.threads, thread.id, press, p.selection, anchor.current, p.focused);
        anchor.current = outcome.anchor;
        if (outcome.kind === "open") p.onOpen(thread);
        else p.onSelection(outcome.selection);
      },
      onAvatar(thread: Thread) {
        const next = new Set(latest.current.selection);
        if (next.has(thread.id)) next.delete(thread.id);
        else next.add(thread.id);
        anchor.current = thread.id;
        latest.current.onSelection(next);
      },
      onFlag(thread: Thread) {
        latest.current.onBulk({ kind: "flagged", value: !thread.flagged }, [thread]);
      },
    }),
    [],
  );

  const recipientMode = folderKind === "sent" || folderKind === "drafts";
  const selecting = selection.size > 0;

  return (
    <section aria-label={props.title} className="pane shrink-0" style={{ width: props.width }}>
      <div className="pane-face overflow-hidden">
        {selecting ? (
          <SelectionToolbar {...props} />
        ) : (
          <header className="flex items-center" style={{ height: 64, padding: "0 12px 0 20px", gap: 8 }}>
            <h2 className="min-w-0 truncate text-base font-medium text-ink">{props.title}</h2>
            {props.offline && (
              <span title={t.offline} aria-label={t.offline} role="img" className="text-muted">
                <CloudOff size={14} aria-hidden="true" />
              </span>
            )}
            <span className="tnum flex-1 text-caption text-muted">
              {props.total !== null ? t.messages(props.total) : props.loading ? t.listLoading : null}
            </span>
            <button type="button" className="btn-icon" title={t.refresh} aria-label={t.refresh} onClick={props.onRefresh}>
              <RotateCw size={15} aria-hidden="true" className={props.loading ? "animate-spin" : undefined} />
            </button>
          </header>
        )}
        <form
          role="search"
          className="relative"
          style={{ padding: "0 12px 8px" }}
          onSubmit={(e) => {
            e.preventDefault();
            props.onSearch(search);
          }}
        >
          <Search size={16} aria-hidden="true" className="pointer-events-none absolute text-muted" style={{ left: 26, top: 12 }} />
          <input
            ref={searchField}
            className="input rounded-full"
            style={{ height: 40, paddingLeft: 38, paddingRight: 40 }}
            aria-label={t.search}
            placeholder={`${t.searchPlaceholder}   /`}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              e.preventDefault();
              setSearch("");
              props.onSearch("");
              e.currentTarget.blur();
            }}
          />
          {props.searching && (
            <button
              type="button"
              aria-label={t.cancel}
              className="absolute flex items-center justify-center rounded-full text-muted hover:bg-line"
              style={{ right: 18, top: 6, width: 28, height: 28 }}
              onClick={() => {
                setSearch("");
                props.onSearch("");
              }}
            >
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </form>
        <div
          ref={body}
          aria-busy={props.loading}
          className="relative min-h-0 flex-1 overflow-y-auto [contain:strict]"
          style={{ padding: "0 8px 8px" }}
        >
          {props.error && (
            <p className="rounded-md bg-bad-tint text-bad text-caption" style={{ padding: "10px 14px", margin: 4 }}>
              {props.error}
            </p>
          )}
          {!props.loading && !props.error && threads.length === 0 && (
            <p className="text-center text-muted" style={{ padding: 32 }}>
              {props.searching ? t.emptySearch : t.empty}
            </p>
          )}
          <RowWindow
            body={body}
            title={props.title}
            threads={threads}
            selection={selection}
            focused={focused}
            error={props.error}
            recipientMode={recipientMode}
            ownAddresses={props.ownAddresses}
            accounts={props.accounts}
            handlers={handlers}
          />
          {props.loading && (
            <div className="flex justify-center text-muted" style={{ padding: 12 }}>
              <LoaderCircle size={18} className="animate-spin" aria-hidden="true" />
            </div>
          )}
          {props.hasMore && !props.loading && (
            <button type="button" className="btn-ghost w-full" onClick={props.onLoadMore}>
              {t.loadMore}
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
