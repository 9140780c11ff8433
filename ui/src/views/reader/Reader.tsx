import { Archive, Forward, Mail, MailOpen, Printer, Reply, ReplyAll, ShieldAlert, ShieldCheck, Star, Trash } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { BulkAction, Folder, MessageDetail, MessageSummary, SpecialUse } from "../../api";
import { messageKey, type Thread } from "../../lib";
import { useTexts } from "../../texts";
import { LogoMark } from "../brand/Brand";
import { MoveMenu, ToolbarButton, ToolbarSeparator } from "../toolbar/Toolbar";
import type { AttachmentMode } from "./AttachmentStrip";
import { type DetailEntry, type Expansion, initialExpansion, loadedDetail, readerRows } from "./folding";
import { MessageCard } from "./MessageCard";

export interface ReaderProps {
  thread: Thread | undefined;
  selectedCount: number;
  details: Readonly<Record<string, DetailEntry>>;
  folders: Folder[];
  folderKind: SpecialUse | undefined;
  hasArchive: boolean;
  onLoad: (summary: MessageSummary) => void;
  onReply: (detail: MessageDetail, all: boolean) => void;
  onForward: (detail: MessageDetail) => void;
  onBulk: (action: BulkAction) => void;
  onPrint: (summary: MessageSummary) => void;
  onAttachment: (detail: MessageDetail, index: number, mode: AttachmentMode) => void;
}

function EmptyPane({ selectedCount }: { selectedCount: number }) {
  const { t } = useTexts();
  return (
    <section className="pane min-w-0 flex-1">
      <div className="pane-face items-center justify-center gap-3 text-muted">
        <LogoMark size={72} className="text-stone" />
        <p>{selectedCount > 0 ? t.selected(selectedCount) : t.noSelection}</p>
      </div>
    </section>
  );
}

function ReaderToolbar({ thread, details, folders, folderKind, hasArchive, onReply, onForward, onBulk, onPrint }: ReaderProps & { thread: Thread }) {
  const { t } = useTexts();
  const latest = loadedDetail(details[thread.id]);
  const whenLoaded = (act: (d: MessageDetail) => void) => () => {
    if (latest) act(latest);
  };
  const unread = thread.unread > 0;
  return (
    <div role="toolbar" className="flex shrink-0 items-center gap-1" style={{ height: 64, padding: "0 16px" }}>
      <ToolbarButton label={t.reply} icon={Reply} shortcut="R" onClick={whenLoaded((d) => onReply(d, false))} />
      <ToolbarButton label={t.replyAll} icon={ReplyAll} shortcut="A" onClick={whenLoaded((d) => onReply(d, true))} />
      <ToolbarButton label={t.forward} icon={Forward} shortcut="F" onClick={whenLoaded(onForward)} />
      <ToolbarSeparator />
      {hasArchive && folderKind !== "archive" && (
        <ToolbarButton label={t.archive} icon={Archive} shortcut="E" onClick={() => onBulk({ kind: "archive" })} />
      )}
      <ToolbarButton label={t.delete} icon={Trash} shortcut="Entf" danger onClick={() => onBulk({ kind: "delete" })} />
      {folderKind === "junk" ? (
        <ToolbarButton label={t.notSpam} icon={ShieldCheck} onClick={() => onBulk({ kind: "notSpam" })} />
      ) : (
        <ToolbarButton label={t.spam} icon={ShieldAlert} onClick={() => onBulk({ kind: "spam" })} />
      )}
      <MoveMenu
        folders={folders.filter((f) => f.path !== thread.latest.folder)}
        onMove={(target) => onBulk({ kind: "move", target })}
      />
      <ToolbarSeparator />
      <ToolbarButton
        label={unread ? t.markRead : t.markUnread}
        icon={unread ? MailOpen : Mail}
        shortcut="U"
        onClick={() => onBulk({ kind: "seen", value: unread })}
      />
      <button
        type="button"
        className={thread.flagged ? "btn-icon bg-cherry-tint text-cherry" : "btn-icon"}
        title={`${thread.flagged ? t.unflag : t.flag} (S)`}
        aria-label={thread.flagged ? t.unflag : t.flag}
        aria-pressed={thread.flagged}
        onClick={() => onBulk({ kind: "flagged", value: !thread.flagged })}
      >
        <Star size={17} aria-hidden="true" fill={thread.flagged ? "currentColor" : "none"} />
      </button>
      <span className="flex-1" />
      <ToolbarButton label={t.print} icon={Printer} onClick={() => onPrint(thread.latest)} />
    </div>
  );
}

/** The right pane: the open conversation as cards, oldest first, with the middle of long ones folded. */
export function Reader(props: ReaderProps) {
  const { t } = useTexts();
  const { thread, details, onLoad } = props;
  const shownId = thread?.id;

  // Recomputed only when the shown conversation's id changes (another one, a newer message,
  // or a return after the pane was emptied); flag and detail changes keep it.
  const [expansionOf, setExpansionOf] = useState<{ id: string | undefined; expansion?: Expansion }>({ id: undefined });
  let expansion = expansionOf.expansion;
  if (expansionOf.id !== shownId) {
    expansion = thread ? initialExpansion(thread) : undefined;
    setExpansionOf({ id: shownId, expansion });
  }

  const threadRef = useRef(thread);
  threadRef.current = thread;
  useEffect(() => {
    const shown = threadRef.current;
    if (!shown) return;
    const { expandedKeys } = initialExpansion(shown);
    for (const m of shown.messages) if (expandedKeys.has(messageKey(m))) onLoad(m);
    // only a new conversation id asks for details; onLoad may change on every render
  }, [shownId]);

  if (!thread || !expansion) return <EmptyPane selectedCount={props.selectedCount} />;

  const toggle = (m: MessageSummary) => {
    const key = messageKey(m);
    const keys = new Set(expansion.expandedKeys);
    if (keys.has(key)) keys.delete(key);
    else {
      keys.add(key);
      onLoad(m);
    }
    setExpansionOf({ id: shownId, expansion: { ...expansion, expandedKeys: keys } });
  };
  const subject = thread.latest.subject || t.noSubject;
  const single = thread.messages.length === 1;

  return (
    <section aria-label={subject} className="pane min-w-0 flex-1">
      <div className="pane-face overflow-hidden">
        <ReaderToolbar {...props} thread={thread} />
        <div className="flex-1 overflow-y-auto" style={{ padding: "8px 24px 24px" }}>
          <header className="selectable" style={{ marginBottom: 16 }}>
            <h2 style={{ fontSize: 26, lineHeight: 1.15, margin: 0 }}>
              <bdi>{subject}</bdi>
            </h2>
            {thread.messages.length > 1 && (
              <p className="text-muted" style={{ marginTop: 4, fontSize: 13 }}>
                {t.inConversation(thread.messages.length)}
              </p>
            )}
          </header>
          <div className="flex flex-col gap-3">
            {readerRows(thread.messages, expansion).map((row) =>
              row.kind === "fold" ? (
                <button
                  key="fold"
                  type="button"
                  className="flex w-full items-center gap-3 border-0 bg-transparent p-0 text-muted"
                  style={{ cursor: "pointer", fontSize: 12 }}
                  onClick={() => setExpansionOf({ id: shownId, expansion: { ...expansion, showAllMessages: true } })}
                >
                  <span className="h-px flex-1 bg-line" aria-hidden="true" />
                  <span className="rounded-full shadow-hairline" style={{ padding: "4px 12px" }}>
                    {t.showOlder(row.count)}
                  </span>
                  <span className="h-px flex-1 bg-line" aria-hidden="true" />
                </button>
              ) : (
                <MessageCard
                  key={messageKey(row.message)}
                  summary={row.message}
                  entry={details[messageKey(row.message)]}
                  open={expansion.expandedKeys.has(messageKey(row.message))}
                  single={single}
                  onToggle={() => toggle(row.message)}
                  onReply={props.onReply}
                  onForward={props.onForward}
                  onAttachment={props.onAttachment}
                />
              ),
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
