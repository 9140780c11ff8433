import { ChevronDown, Forward, LoaderCircle, Reply, ReplyAll } from "lucide-react";
import { Fragment, useState, type KeyboardEvent } from "react";
import type { Address, MessageDetail, MessageSummary } from "../../api";
import { formatFullDate, formatListDate } from "../../lib";
import { useTexts } from "../../texts";
import { PersonAvatar } from "../avatars/Avatars";
import { AttachmentStrip, type AttachmentMode } from "./AttachmentStrip";
import { HtmlBody, RemoteBanner, TextBody } from "./Bodies";
import type { DetailEntry } from "./folding";

export interface MessageCardProps {
  summary: MessageSummary;
  entry: DetailEntry | undefined;
  open: boolean;
  single: boolean;
  onToggle: () => void;
  onReply: (detail: MessageDetail, all: boolean) => void;
  onForward: (detail: MessageDetail) => void;
  onAttachment: (detail: MessageDetail, index: number, mode: AttachmentMode) => void;
}

/** People one after another, each isolated, so the direction controls a name holds stay inside it. */
function People({ people, full }: { people: readonly Address[]; full: boolean }) {
  return people.map((a, i) => (
    <Fragment key={i}>
      {i > 0 && ", "}
      {a.name ? <bdi>{a.name}</bdi> : a.address}
      {full && a.name && ` <${a.address}>`}
    </Fragment>
  ));
}

function RecipientLines({ summary, detail, open }: { summary: MessageSummary; detail?: MessageDetail; open: boolean }) {
  const { t } = useTexts();
  if (!open) {
    return (
      <p className="truncate text-muted">
        {`${t.to}: `}
        <People people={summary.to} full={false} />
      </p>
    );
  }
  if (!detail) return null;
  return (
    <>
      <p className="text-muted">
        {`${t.to}: `}
        {detail.to.length > 0 ? <People people={detail.to} full /> : "—"}
      </p>
      {detail.cc.length > 0 && (
        <p className="text-muted">
          {`${t.cc}: `}
          <People people={detail.cc} full />
        </p>
      )}
    </>
  );
}

function CardBody(props: MessageCardProps & { remoteAllowed: boolean; onAllowRemote: () => void }) {
  const { t } = useTexts();
  const { entry, single, remoteAllowed } = props;
  if (!entry || entry.state === "loading") {
    return (
      <div className="flex justify-center text-muted" style={{ padding: 16 }}>
        <LoaderCircle size={18} className="animate-spin" aria-hidden="true" />
      </div>
    );
  }
  if (entry.state === "error") {
    return (
      <p className="rounded-xl bg-bad-tint text-bad" style={{ padding: "10px 14px" }}>
        {entry.error}
      </p>
    );
  }
  const detail = entry.detail;
  const html = detail.html;
  return (
    <div className="flex flex-col gap-3">
      {detail.attachments.length > 0 && <AttachmentStrip detail={detail} onAttachment={props.onAttachment} />}
      {html && detail.hasRemoteContent && !remoteAllowed && <RemoteBanner onAllow={props.onAllowRemote} />}
      {html ? (
        <HtmlBody html={html} allowRemote={remoteAllowed} title={detail.subject} />
      ) : (
        <TextBody text={detail.text ?? ""} />
      )}
      {!single && (
        <div className="flex gap-2">
          <button type="button" className="btn-secondary" onClick={() => props.onReply(detail, false)}>
            <Reply size={14} aria-hidden="true" />
            {t.reply}
          </button>
          <button type="button" className="btn-secondary" onClick={() => props.onReply(detail, true)}>
            <ReplyAll size={14} aria-hidden="true" />
            {t.replyAll}
          </button>
          <button type="button" className="btn-secondary" onClick={() => props.onForward(detail)}>
            <Forward size={14} aria-hidden="true" />
            {t.forward}
          </button>
        </div>
      )}
    </div>
  );
}

/** One message of the conversation; its remote-content permission lives as long as the card. */
export function MessageCard(props: MessageCardProps) {
  const { t, locale } = useTexts();
  const { summary, entry, open, single, onToggle } = props;
  const [remoteAllowed, setRemoteAllowed] = useState(false);
  const detail = entry?.state === "ready" ? entry.detail : undefined;
  const from = summary.from;
  const fullDate = formatFullDate(summary.date, locale);
  const toggles = !single;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onToggle();
    }
  };
  return (
    <article className={single ? "" : "rounded-2xl shadow-hairline"}>
      <div
        className="flex items-start gap-3"
        style={{ padding: single ? "14px 8px" : "14px 16px", cursor: toggles ? "pointer" : undefined }}
        {...(toggles
          ? { role: "button", tabIndex: 0, "aria-expanded": open, onClick: onToggle, onKeyDown }
          : {})}
      >
        <PersonAvatar name={from?.name} address={from?.address} size={42} />
        <div className="selectable min-w-0 flex-1" style={{ fontSize: 13 }}>
          <p className="flex min-w-0 items-center gap-2">
            <span className="truncate font-semibold text-ink">
              <bdi>{from?.name || from?.address || "?"}</bdi>
            </span>
            {open && from?.name && <span className="truncate text-muted">{`<${from.address}>`}</span>}
            {summary.draft && (
              <span className="rounded-full bg-bad-tint text-bad" style={{ padding: "0 8px", fontSize: 11 }}>
                {t.draftLabel}
              </span>
            )}
          </p>
          <RecipientLines summary={summary} detail={detail} open={open} />
        </div>
        <time dateTime={summary.date} title={fullDate} className="shrink-0 text-muted tnum" style={{ fontSize: 12 }}>
          {open ? fullDate : formatListDate(summary.date, locale)}
        </time>
        {toggles && (
          <ChevronDown
            size={14}
            aria-hidden="true"
            className="shrink-0 text-muted"
            style={{ transform: open ? "rotate(180deg)" : undefined, marginTop: 3 }}
          />
        )}
      </div>
      {open && (
        <div style={{ padding: single ? "0 8px 16px" : "0 16px 16px" }}>
          <CardBody {...props} remoteAllowed={remoteAllowed} onAllowRemote={() => setRemoteAllowed(true)} />
        </div>
      )}
    </article>
  );
}
